/*
 * The terminal window layer: numbered windows on a character screen, drawn
 * through ncurses on a terminal or, without one, kept in memory and written
 * out as text (headless mode).
 *
 * Windows. Handle 0 is the whole screen and is never removed. WiCreate's row
 * and column are the interior origin, 0-based, relative to the parent's
 * interior; rows and columns are the interior size. A border (242 single
 * line, 243 double, 0 none, any other value single) is a frame one cell
 * outside the interior with the label centred on its top line. Row or
 * column -1 centres the window in its parent; a height or width of 0 or less
 * makes the window, frame included, reach the parent's far edge. A window
 * whose frame would leave its parent is shifted back inside, and shrunk only
 * when it cannot fit. The cursor may stand on the frame (rows -1 and height,
 * columns -1 and width), so output can write marks into it.
 *
 * Current window and stacking. WiCreate puts the new window on top and makes
 * it current; WiSwitchTo raises a window (with its children) and makes it
 * current, answering the handle that was current before (-1 for an unknown
 * handle, nothing changes then). WiDelete removes a window and its children.
 * A deleted current handle stays the "previous" handle that the next
 * WiSwitchTo answers, while output goes to the top remaining window; WiCurrent
 * answers that window and makes it current.
 *
 * Output goes to the current window at its cursor: with wrap on it continues
 * on the next row and scrolls the scroll region (a rectangle, by default the
 * interior) at its bottom; with wrap off it is clipped. Characters are 8-bit
 * codes of text, Latin-1: every code from 32 to 0x7E and from 0xA0 to 0xFF
 * shows as its own character; "\n" starts the next row, "\r" goes to
 * column 0, 7 rings the bell, other codes below 32 and 0x7F..0x9F show as
 * "?". Written with the attribute WI_LINES, the codes are those of the
 * terminal's line-drawing set instead: 0xA0 and 0xB0 blank, 0xA1 horizontal
 * line, 0xA5 and 0xA7 line joints (right, left), 0xAB guillemet, 0xAC..0xAF
 * arrows (up, down, left, right), 0xB1 and 0xFF shades (dark, light), any
 * other code as text; on a window's frame, 0xB0 puts back the frame's own
 * character (the plain line, corner or label character there), so that a
 * mark written into the frame can be cleared again. A cell keeps the
 * character shown, never the attribute WI_LINES.
 *
 * Attributes: 0x100 underline, 0x200 reverse, 0x400 blink, 0x800 bold,
 * 0x1000 the line-drawing set (WI_LINES), 0x2000 standout; foreground colour
 * in bits 16-18, background in bits 20-22 (the terminal's colour numbers
 * 1-7, 0 for the default).
 *
 * Keys (WiGetc, low 8 bits) and their WiKeyHelp names:
 *   code  terminal key                          name
 *   128   F6                                    "F6"
 *   129   Esc (alone)                           "Esc"
 *   130   F4                                    "F4"
 *   131   F5                                    "F5"
 *   132   Enter (also Ctrl-J, Ctrl-M)           "Enter"
 *   133   Up                                    "Up"
 *   134   Left                                  "Left"
 *   135   Down                                  "Down"
 *   136   Right                                 "Right"
 *   137   PgUp                                  "PgUp"
 *   138   Home                                  "Home"
 *   139   PgDn                                  "PgDn"
 *   140   End                                   "End"
 *   141   Backspace (also Ctrl-H, DEL byte)     "Backspace"
 *   143   Ins                                   "Ins"
 *   144   Del                                   "Del"
 *   146   Tab                                   "Tab"
 *   147   F2                                    "F2"
 *   148   F1                                    "F1"
 *   150   F3                                    "F3"
 *   154   Ctrl-K or F9 (prefix)                 "^K"
 *   155   F10, or Esc followed by another key   "Alt"
 *         within 100 ms (that key comes next)
 * Any other key gives its byte. The toolkit's characters are Latin-1: on a
 * UTF-8 terminal a typed character up to U+00FF gives its Latin-1 code, and
 * one beyond rings the bell and gives nothing; output is shown the same way
 * round. Key sequences are decoded by the layer itself, from the terminal's
 * description and the sequences that xterm-like terminals, tmux, rxvt and
 * the linux console send, so Home, End and the others arrive whichever of
 * them the terminal uses; a key held with Alt (modifier 3 of a CSI sequence)
 * gives 155 and then the key; a sequence the layer does not know rings the
 * bell and gives nothing. Names of other codes: the character itself for a
 * printable one, "^X" for a control character, else the decimal code; a
 * name never exceeds 15 characters and its NUL.
 *
 * Headless mode: when ZEPH_HEADLESS names a key-script file, WiConnect touches
 * no terminal; the screen is a grid of ZEPH_SIZE ("ROWSxCOLS", default
 * "24x80"). The script holds tokens between white space ("#" starts a comment
 * to the end of the line): a decimal 0-255 is that code; esc 129, close 130,
 * zoom 131, enter 132, up 133, left 134, down 135, right 136, pgup 137,
 * home 138, pgdn 139, end 140, bs 141, ins 143, del 144, tab 146, save 147,
 * help 148, open 150, k154, k155; "text" gives its bytes; resize:ROWSxCOLS
 * resizes the screen as a terminal resize would, at that point; hangup is the
 * terminal hanging up there (WiHungUp); dump appends the
 * screen, as it stands when the next key is asked for, to the file named by
 * ZEPH_SCREEN: exactly ROWS lines of exactly COLS characters in UTF-8. The
 * final screen is appended when the process ends. Asking for a key past the
 * last one appends the screen, reports "key script ended" on standard error
 * and ends the process with status 3. A malformed script is refused when
 * connecting (a fatal report naming its line).
 *
 * When the terminal is resized, window 0 takes the new size, every other
 * window is fitted again into its parent from the box it was asked for (so
 * growing back gives each its old place and size; one that no longer fits
 * keeps its size and is cut at the screen's edge, its own windows in their
 * places), and the hook set by WiOnResize runs, so the application can lay
 * itself out again for the new size. The hook may draw in any window: the
 * stacking and the current window are given back after it, and a field
 * being edited with WiGetField is shown again. A window shortened below its
 * cursor (WiPlace) keeps the rows that end at the cursor's row.
 *
 * SIGTERM and SIGINT end the process with the terminal given back, unless
 * the application armed WiSignalKeys: then the first one arrives as its
 * leave keys, so that it can ask what to do with unsaved work (a dialog
 * open at that moment is cancelled first, see WiKeyLoop). A hangup then
 * arrives the same way, without a terminal to ask on (WiHungUp).
 *
 * The terminal is given back as it was at every end of the process (exit,
 * stop, a fatal report, a fatal signal); a fatal report's text is written
 * after the terminal is restored, so it stays readable.
 */
#ifndef ZEPH_WI_H
#define ZEPH_WI_H

#include <stdarg.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZEPH_API __attribute__((visibility("default")))
#else
#define ZEPH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The attribute that writes the codes of the terminal's line-drawing set
   (see above). */
#define WI_LINES 0x1000

/* Opens window mode (terminal or headless); later calls do nothing. The
   terminal name and program name are informational. Returns 0. Without a
   terminal and not headless, or with a malformed key script or screen size,
   it is a fatal report. */
ZEPH_API int WiConnect(char const* tty, char const* program, int flags);
/* 1 when WiConnect would open window mode (a terminal on standard input and
   output, or a headless key script), 0 when it would refuse. */
ZEPH_API int WiCanConnect(void);
/* Leaves window mode: the terminal is given back as it was (the window state
   is kept, so a headless final screen still shows it). Also runs at exit. */
ZEPH_API void WiDisconnect(void);

/* A new window under `parent` (an unknown parent: the screen); its handle.
   With `parent` WI_DEFINED the window is the one WiDefPar defined last
   (placement, size, border and label from there, `attr` from here), under
   the screen. */
ZEPH_API int WiCreate(int parent, int row, int col, int rows, int cols, int border, char const* label, int32_t attr);
#define WI_DEFINED (-2)
/* Defines the window that the next WiCreate(WI_DEFINED, ...) makes: the
   interior origin and size on the screen as WiCreate takes them (row or
   column -1 centres, a size of 0 or less is the layer's default: up to the
   screen's far edge), the border code and the label (null: none). The label
   is copied. Until the first call the definition is -1, -1, 0, 0, 242, "".
   Returns 0. */
ZEPH_API int WiDefPar(int row, int col, int rows, int cols, int border, char const* label);
/* Removes the window and its children; unknown handles and 0 are ignored. */
ZEPH_API int WiDelete(int handle);
/* The top remaining window, which becomes current. */
ZEPH_API int WiCurrent(void);
/* Raises `handle` and makes it current; the previous current handle, or -1. */
ZEPH_API int WiSwitchTo(int handle);

/* Sends pending output to the terminal. */
ZEPH_API void WiFlush(void);
/* Repaints the screen from the window state. */
ZEPH_API void WiRefresh(void);
/* Redraws the whole screen (the terminal's picture is cleared first). */
ZEPH_API void WiRedraw(void);

/* The next key (blocks); see the key table above. */
ZEPH_API int WiGetc(void);
/* Non-zero when a key is waiting (headless: while script keys remain). */
ZEPH_API int WiKeyReady(void);
/* The key the next WiGetc answers, without taking it (a key script's
   dumps and resizes before it are left for WiGetc too); -1 when no key is
   ready. */
ZEPH_API int WiPeekKey(void);
/* The name of `key` into `buffer` (16 bytes, NUL included); returns buffer. */
ZEPH_API char const* WiKeyHelp(int key, char* buffer);

/* Formatted output at the cursor of the current window: "%s" (text),
   "%c" (int character), "%ld" (long), "%N" (a Num const*), and the other
   conversions of the system's formatting engine. Returns the characters
   written. */
ZEPH_API int WiPrintf(char const* format, ...);
/* One character at the cursor (7 rings the bell). */
ZEPH_API int WiPutc(int c);

/* Frame of the current window: border code and label; redraws both. */
ZEPH_API int WiSetBorder(int border, char const* label);
/* Scrolls the scroll region up `n` rows (down for n < 0). */
ZEPH_API int WiScroll(int n);
/* Sets the scroll region (interior coordinates, clamped to the interior). */
ZEPH_API int WiSetScroll(int top, int bottom, int left, int right);
/* Attribute of following output / of erased cells. */
ZEPH_API int WiSetAttr(int32_t attr);
ZEPH_API int WiSetBackGr(int32_t attr);
/* Moves the cursor (window-relative; -1 and the size reach the frame). */
ZEPH_API int WiMoveTo(int row, int col);
/* Clears to the end of the row / the whole interior (cursor to 0,0). */
ZEPH_API int WiEraEol(void);
ZEPH_API int WiErase(void);
/* Inserts / deletes `n` rows at `row` down to the scroll region's bottom. */
ZEPH_API int WiInsLines(int row, int n);
ZEPH_API int WiDelLines(int row, int n);
/* Inserts / deletes `n` characters at the cursor (the second value: 0). */
ZEPH_API int WiInsChar(int n, int unused);
ZEPH_API int WiDelChar(int n, int unused);
/* Shows or hides the cursor; wrap on or off. */
ZEPH_API int WiCursor(int on);
ZEPH_API int WiWrap(int on);

/* Queries of a window (-1 for an unknown handle): interior rows and
   columns, cursor row and column, screen row and column of the interior
   origin. */
ZEPH_API int WiHeight(int handle);
ZEPH_API int WiWidth(int handle);
ZEPH_API int WiLine(int handle);
ZEPH_API int WiCol(int handle);
ZEPH_API int WiOrgRow(int handle);
ZEPH_API int WiOrgCol(int handle);

/* One-line field editor at the cursor of the current window. `buffer` (512
   bytes) holds the text and receives the result; `start` is the first cursor
   position, `maxLength` the most characters kept (at most 511), `width` the
   columns shown (0 or less: up to the window's edge). With a mask (`checks`
   the check flags of each placeholder, `edit` the compiled edit string, both
   as the foundation's compileMask makes them; "" for none) the literals stay
   and each placeholder takes only what its flags allow. A character is
   inserted at the cursor; in a full field (and in every placeholder of a
   mask) it replaces the one under the cursor. Backspace, Del, Left, Right,
   Home and End edit; keys 129, 132, 133, 135, 146, 148 and 155 end the edit
   and are returned. */
ZEPH_API int WiGetField(int type, char* buffer, int start, int maxLength, int width, int32_t flags, char const* checks,
                        char const* edit);

/* Lets the user move / resize a window with the arrow keys inside its
   parent: Enter keeps (non-zero), Esc restores (0). */
ZEPH_API int WiMove(int handle);
ZEPH_API int WiResize(int handle);

/* Moves and resizes a window (placement as WiCreate, contents kept where
   they fit, children brought back inside); -1 for 0 or an unknown handle. */
ZEPH_API int WiPlace(int handle, int row, int col, int rows, int cols);
/* The function called after a terminal resize (null: none). It runs inside
   the key read: it may draw, but must not read keys. The hook it replaces
   is returned, so that a part of a program can run it from its own. */
ZEPH_API void (*WiOnResize(void (*hook)(void)))(void);
/* The function told of a character typed that the keys' set (Latin-1)
   does not hold, after the bell rang for it (null: none); `codePoint` is
   the character. It runs inside the key read as the resize hook does. */
ZEPH_API void WiOnRefusedChar(void (*hook)(long codePoint));
/* Arms (key non-zero) or disarms the leave keys: the next SIGTERM or SIGINT
   is delivered as `prefix` then `key` from WiGetc instead of ending the
   process; another one before the next call ends it as usual. */
ZEPH_API int WiSignalKeys(int prefix, int key);
/* Tells whether the reads that follow are the application's key loop (on)
   or a dialog's (off). While a leave request waits, a dialog's read gets the
   cancel key 129 instead, so that the dialog closes and the request reaches
   the key loop, where the leave keys are delivered. Until the first call
   every read counts as the key loop's. */
ZEPH_API void WiKeyLoop(int on);
/* 1 once the terminal hung up (SIGHUP, or its input ended) while the leave
   keys were armed: from then on no key comes and nothing is drawn; the
   application's key loop reads its leave keys and a dialog the cancel key,
   so that it can keep its work and end. Headless, the key script's word
   "hangup" stands for it. */
ZEPH_API int WiHungUp(void);
/* 1 while the leave keys last read were a signal's or a hangup's, not typed:
   from their delivery until WiSignalKeys is called again. The application
   leaves on them whatever it was doing with the keys before (a key it was
   waiting for, as the help key waits for the key whose help to show). */
ZEPH_API int WiLeaveSignalled(void);

/* Names between the toolkit's Latin-1 and the character set of the locale
   window mode was opened in. WiToLocale encodes `length` bytes of Latin-1
   in the locale's UTF-8 (bytes that are already well-formed UTF-8, and any
   text under another character set, are copied as they are); WiFromLocale
   decodes the locale's UTF-8 into Latin-1 (a character beyond it becomes
   "?"; bytes that are not UTF-8 are copied). The result goes into `out`
   (`size` bytes, NUL included; 2 * length + 1 always suffice); its length,
   or -1 when it does not fit. */
ZEPH_API int WiToLocale(char const* in, int length, char* out, int size);
ZEPH_API int WiFromLocale(char const* in, int length, char* out, int size);

/* Dialogs of the layer. Each opens its window on top of the screen, reads
   keys until it is done, removes its window and leaves the window that was
   current before it current again (without raising it), so the caller's
   idea of the current window stays right. A terminal resize during a dialog
   runs the application's resize hook at once (the dialog stays in front of
   what it draws), then lays the dialog out again. A prefix key (154, 155)
   is read together with the key after it. Both connect first when window
   mode is not open. */

/* A message box: the text of `format` (the layer's formatting, as
   WiPrintf) in a framed window centred on the screen, one row per "\n"
   (a last "\n" adds none; a line wider than the screen breaks after its
   last blank that fits, or at the edge when it has none; rows beyond the
   screen are cut), shown until a key is pressed. Returns that key (the prefix for a prefix
   key). Latin-1 texts show as such on a UTF-8 terminal. */
ZEPH_API int WiMsg(char const* format, ...);
/* The same over a started argument list. */
ZEPH_API int WiMsgV(char const* format, va_list ap);

/* A vertical pop-up menu over `count` texts (`count` below 0: up to the
   first null pointer), titled `title` on its frame (null or "": none). Its
   interior starts at screen row `row`, column `col` (-1 centres; a menu that
   would leave the screen is moved back inside). The menu is as wide as its
   longest text and title plus a blank on each side and as high as its
   texts, at most the screen; a longer list scrolls, with the arrows up and
   down on the right edge of the frame while texts lie above or below. The
   chosen text is shown reversed (0x200). Keys: Up and Down move (wrapping
   round), PgUp and PgDn by a window, Home and End to the first and the
   last, a letter or digit to the next text that begins with it (either
   case); Enter or Space chooses, Esc cancels; F1 shows the application help
   (WiSetAplHelp) in a message box when there is one; any other key rings
   the bell. Returns the index of the chosen text (0-based), or -1 when
   cancelled or when there are no texts (nothing is shown then). */
ZEPH_API int PopUpVMenu(int row, int col, char const* title, char const* const* items, int count);

/* The application's help: `text` and a second text (for instance a topic),
   both copied (null: none). PopUpVMenu shows `text` on F1. Returns 0. */
ZEPH_API int WiSetAplHelp(char const* text, char const* second);
/* The recorded help texts: `which` 0 the text, 1 the second; "" when none. */
ZEPH_API char const* WiAplHelp(int which);

/* Keyboard mode: 1 delivers Ctrl-C and Ctrl-Z as keys; 0 lets them signal. */
ZEPH_API int WiSetRaw(int mode);
/* Enables the layer's services (recorded). */
ZEPH_API int WiSetServices(int flag);
/* Runs `command` through the shell with window mode suspended; its status. */
ZEPH_API int WiExecCmd(char const* command, char const* unused);
/* "GoToShell" suspends window mode, runs $SHELL (else /bin/sh) and repaints:
   1 when the shell ran. Other services answer 0. */
ZEPH_API int WiService(char const* name);

#ifdef __cplusplus
}
#endif

#endif /* ZEPH_WI_H */
