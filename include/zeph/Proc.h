// Process and user values, memory, stop hooks and the system-error policy of
// the run-time layer, with C linkage for the database libraries.
//
// `_io_errno_` holds the code of the last refused database call and
// `_io_err_detail` the errno of the last failed open; both are 32-bit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

extern int32_t _io_errno_;
extern int32_t _io_err_detail;

// The reason of the last refused database call in words, naming what it
// concerns (the record's table and field, the value a field refused, the
// server that does not answer): set with _io_errno_ by the calls that know
// more than the number says, kept while _io_errno_ holds that code. ""
// when the code now in _io_errno_ came without one: then its catalogue
// text, __DbErrmsg("(n)"), is all there is. Read it right after the call
// that failed.
char const* DbErrorText(void);
// DbErrorText when there is one; else the catalogue text of _io_errno_'s
// code, "(n)", with `name` (what the call named: a schema, a table) in its
// "%s". Kept until the next call.
char const* DbErrorReason(char const* name);
// Sets _io_errno_ to `code` and `text` as its reason (the libraries' side
// of DbErrorText).
void _SetDbError(int32_t code, char const* text);
// _SetDbError with the text of `key` (catalogue "lib", section "db") made
// with the schema's name, the table's name and the detail, as a record's
// refusal handler is given them.
void _SetDbRefusal(int32_t code, char const* key, char const* schema, char const* table, char const* detail);

// Codes in _io_errno_ that always come with a reason in DbErrorText (2, a
// server or schema that cannot be reached, has one where the library can
// tell which server):
// a record the table's checks refused (AddRecord, PutRecord and the like),
// a value a field cannot take (SFld, SDspFld).
#define IO_REC_REFUSED_CODE 20
#define IO_VALUE_REFUSED_CODE 24

// Most retries _SysError grants in a row for one failing call.
#define ZEPH_SYSERR_RETRIES 5

// Called after a failed system call with errno still set: nonzero when the
// call is to be tried again (EINTR and EAGAIN, at most ZEPH_SYSERR_RETRIES
// times in a row), else 0 after reporting `text` and the system's reason.
int _SysError(char const* text);

// Memory for descriptors: a fatal report when none is left, so callers do
// not test the result. def_Free of null does nothing.
void* def_Alloc(size_t size, char const* file, int line);
void def_Free(void* p, char const* file, int line);

// Registers f to run once at stop (the foundation's stop hooks).
void OnStop(void (*f)(void));

// Sets up a program that starts through the run time (the compilers, the
// designer, the viewer): the foundation's start-up under the base name of
// (*argv)[0] and the run time's version, which reads the start-up letters,
// an argument file, the environment file and the catalogues; *argc and
// *argv then hold what remains. Only the first call does anything. Such a
// program ends through the database library's Stop.
void Start(int* argc, char*** argv);
// Writes the banner line of program `name` (its name and the run time's
// version) on standard error.
void DbBanner(char const* name);

int32_t ProcPid(void);
int32_t ProcUserId(void);
// The program's arguments, element 0 the program; null-terminated.
char** ProcArgs(void);
char const* ProcTtyName(void);
// The terminal a full-screen program binds to, for WiConnect: the name of
// the terminal on descriptor `fd`, else the process's terminal
// (ProcTtyName); "" when there is none. `ident` is the program's
// identification text, kept for ProcTtyIdent.
char const* ProcTty(int32_t fd, char const* ident);
// The identification text the last ProcTty call gave ("" before any).
char const* ProcTtyIdent(void);
// The name of user / group `id`; "" when unknown.
char const* UserName(int32_t id);
char const* GroupName(int32_t id);
// Date (day number from 1 January 1984) and time (seconds of the day) at
// which the process started; the last signal the process received.
int32_t ProcStartDate(void);
int32_t ProcStartTime(void);
int32_t ProcSignal(void);
// With 1, holds off SIGINT and SIGQUIT (a change in progress must not be
// cut short): they are noted and delivered, with the program's own handling,
// when a later call with 0 ends the hold. Returns the previous setting.
int32_t EnableInterrupts(int32_t hold);

// The handler that conversion errors are reported through; returns the
// previous one (null: report through Warning).
typedef void (*ZephConvHandler)(char const* key, char const* detail);
ZephConvHandler _SetConvHandler(ZephConvHandler h);
void _ConvHandler(char const* key, char const* detail);
// The text naming a database call on a handle for a conversion report:
// "function(schema.table.field)", as much of the handle as names something
// open ("function()" for none). Kept in a buffer of the layer until the
// next call.
char const* _MakeFullDbFuncCall(char const* function, int32_t handle);

#pragma GCC visibility pop
#ifdef __cplusplus
}  // extern "C"
#endif
