# The cases of the toolkit's programs (winedit, widgetdemo, zxshow,
# schemaed, formdemo), sourced by scripts/tmux-check: each case is a
# function that drives one program with run_case and checks what it showed
# and wrote. toolkit_term_cases run under tmux-256color and xterm-256color,
# toolkit_cases under tmux-256color, toolkit_screen_cases under
# xterm-256color and screen.
toolkit_term_cases=(quit keys utf8 resize bytes_latin1 luit zxshow_place form_date form_message form_time form_help
  form_lines ascii_locale)
toolkit_cases=(noname long bytes name_utf8 mld dialog_resize menu_resize no_loss long_name blank_name zxshow_files
  schemaed latin1 zxshow_latin1 edit_resize zxshow_resize services schemaed_consult zxshow_bytes)
toolkit_screen_cases=(edit_cursor)

# Leaving with a changed text asks; Cancel keeps the edits, No leaves without
# writing.
case_quit() {
  setup_files() { printf 'one\n' > a.txt; }
  TM=('X M-x' 'c' 'M-x' 'n')
  HL=('"X" k155 "x"' '"c"' 'k155 "x"' '"n"')
  run_case quit "$term" 30x100 winedit a.txt
  expect_screen "The text has been changed. Save it before leaving?"
  expect_screen "║Xone"
  expect_file a.txt 'one\n'
}

# Home, End and Alt+Right reach their commands.
case_keys() {
  setup_files() { printf 'alpha beta\n' > k.txt; }
  TM=('End E Home H M-Right W' 'C-k F2 M-x')
  HL=('end "E" home "H" k155 right "W"' 'k154 save k155 "x"')
  run_case keys "$term" 30x100 winedit k.txt
  expect_file k.txt 'Halpha WbetaE\n'
}

# Typed UTF-8: é is stored as Latin-1 0xE9 and shown as é; 中 rings the bell,
# types nothing and is named on the status line.
case_utf8() {
  setup_files() { :; }
  TM=('lit:café lit:中' 'lit:!' 'C-k F2 M-x')
  HL=('"caf" 233 u+4E2D' '"!"' 'k154 save k155 "x"')
  run_case utf8 "$term" 30x100 winedit u.txt
  expect_step 0 "The character U+4E2D is not in the character set (Latin-1): it is not typed."
  expect_screen "║café!"
  expect_file u.txt 'caf\351!\n'
  expect_bells 1
}

# Resized to 60x15 and to 140x45: the menu bar and both views whole and
# tiled for the new size.
case_resize() {
  setup_files() {
    printf 'first\n' > a.txt
    printf 'second\n' > b.txt
  }
  TM=('resize:15x60' 'resize:45x140' 'M-x')
  HL=('resize:15x60' 'resize:45x140' 'k155 "x"')
  run_case resize "$term" 30x100 winedit a.txt b.txt
  expect_line "$(printf ' File Edit Desktop Help%37s' '')"
  expect_line "$(printf ' File Edit Desktop Help%117s' '')"
  expect_screen "╚▒▒▒Ins▒1:1$(printf '▒%.0s' $(seq 48))╝"
  expect_screen "└───Ins─1:1$(printf '─%.0s' $(seq 48))┘"
  expect_screen "╚▒▒▒Ins▒1:1$(printf '▒%.0s' $(seq 128))╝"
}

# An existing noname survives "New text" and F2: the new text is noname1.
case_noname() {
  setup_files() { printf 'original\n' > noname; }
  TM=('F9 n lit:ab F2' 'M-x')
  HL=('k154 "n" "ab" save' 'k155 "x"')
  run_case noname "$term" 30x100 winedit
  expect_file noname 'original\n'
  expect_file noname1 'ab\n'
}

# A 70,007-byte line is never written shorter: the view is read only and a
# save is refused with a message.
case_long() {
  setup_files() { head -c 70006 /dev/zero | tr '\0' x > long.txt && echo >> long.txt; }
  TM=('q C-k F2' 'Enter M-x')
  HL=('"q" k154 save' 'enter k155 "x"')
  run_case long "$term" 30x100 winedit long.txt
  expect_screen "Read only: line 1 is longer than 65535 characters"
  expect_screen "A line of the file is longer than a"
  expect_file long.txt "$(head -c 70006 /dev/zero | tr '\0' x)\\n"
}

# Unedited files are saved byte for byte: CRLF line ends, a last line
# without its newline.
case_bytes() {
  setup_files() {
    printf 'one\r\ntwo\r\n' > crlf.txt
    printf 'no final newline' > nonl.txt
  }
  TM=('C-k F2 M-n C-k F2' 'M-x')
  HL=('k154 save k155 "n" k154 save' 'k155 "x"')
  run_case bytes "$term" 30x100 winedit crlf.txt nonl.txt
  expect_file crlf.txt 'one\r\ntwo\r\n'
  expect_file nonl.txt 'no final newline'
}

# A file name typed in a dialog is encoded as the locale says (UTF-8) and
# shown as typed.
case_name_utf8() {
  setup_files() { :; }
  TM=('F3 lit:café.txt Enter' 'lit:x C-k F2 M-x')
  HL=('open "caf" 233 ".txt" enter' '"x" k154 save k155 "x"')
  run_case name_utf8 "$term" 30x100 winedit
  expect_screen "═ café.txt ═"
  expect_terminal_file "$(printf 'caf\303\251.txt')" 'x\n'
}

# A message box answers its bold letter while a button has the focus.
case_mld() {
  setup_files() { :; }
  TM=('Right' 'y')
  HL=('right' '"y"')
  run_case mld "$term" 30x100 widgetdemo mld 'Overwrite it?' 1
  [ "$ok" = 1 ] && ! grep -q '^opt 0$' "$tmp/mld.$term/h.out" && fail "the answer was $(cat "$tmp/mld.$term/h.out")"
}

# A dialog open during a resize is laid out again: the file selector at
# 15x60 keeps its lines and lists apart (cut at the screen's edge), and grown
# back to 30x100 with the selector still open, the views behind it are whole.
case_dialog_resize() {
  setup_files() { printf 'one\n' > a.txt; }
  TM=('F3' 'resize:15x60' 'resize:30x100' 'Escape M-x')
  HL=('open' 'resize:15x60' 'resize:30x100' 'esc k155 "x"')
  run_case dialog_resize "$term" 30x100 winedit a.txt
  expect_step 1 "║              │ ┌────────────────┐   ┌────────────────┐  │║"
  expect_step 1 "╚▒▒▒Ins▒1:1▒▒▒▒│ │                │   │                │  │╝"
  expect_step 2 "║              │        [[  OK  ]]     [ Cancel ]         │$(printf '%40s' '')║"
  expect_step 2 "╚▒▒▒Ins▒1:1$(printf '▒%.0s' $(seq 88))╝"
}

# A menu open during a resize stays open and whole, in front of the views
# laid out again; its items show their keys, and the file menu ends with
# Exit, which leaves.
case_menu_resize() {
  setup_files() { printf 'one\n' > a.txt; }
  TM=('M-f' 'resize:15x60' 'resize:30x100' 'Up Enter')
  HL=('k155 "f"' 'resize:15x60' 'resize:30x100' 'up enter')
  run_case menu_resize "$term" 30x100 winedit a.txt
  expect_step 0 "│ Save if changed    F2 │"
  expect_step 0 "│ Exit            Alt x │"
  expect_step 1 "│ Close view         F4 │$(printf '%34s' '')║"
  expect_step 2 "│ Exit            Alt x │$(printf '%74s' '')║"
}

# No command gives typed work up without a question: F4 on a changed view
# asks as leaving does (Cancel keeps the view and its changes, No closes it
# without them); a missing file to insert is said, with its name, and the
# text stays.
case_no_loss() {
  setup_files() { printf 'one\n' > a.txt; }
  TM=('X F4' 'c' 'C-k i' 'lit:missing.txt Enter' 'Enter F4' 'n M-x')
  HL=('"X" close' '"c"' 'k154 "i"' '"missing.txt" enter' 'enter close' '"n" k155 "x"')
  run_case no_loss "$term" 30x100 winedit a.txt
  expect_step 0 "Save it before the view closes?"
  expect_step 1 "║Xone"
  expect_step 3 "There is no file missing.txt."
  expect_step 4 "║Xone"
  expect_file a.txt 'one\n'
}

# A name longer than the old 64-character cell is taken whole (the file
# saved has the whole name); one that fills the cell is refused with a box.
long70=$(printf 'n%.0s' $(seq 70))
long520=$(printf 'z%.0s' $(seq 520))
case_long_name() {
  setup_files() { :; }
  TM=("F3 lit:$long520 Enter" 'Enter Escape' "F3 lit:$long70 Enter" 'lit:x F2 M-x')
  HL=("open \"$long520\" enter" 'enter esc' "open \"$long70\" enter" '"x" save k155 "x"')
  run_case long_name "$term" 30x100 winedit
  expect_step 0 "The name is longer than 510"
  expect_file "$long70" 'x\n'
  expect_no_file "${long70:0:64}"
}

# A file whose name has a blank, chosen in the open dialog's list, opens
# whole, in one view.
case_blank_name() {
  setup_files() { printf 'spaced\n' > 'my file.txt'; }
  TM=('F3 Tab Enter' 'M-x')
  HL=('open tab enter' 'k155 "x"')
  run_case blank_name "$term" 30x100 winedit
  expect_step 0 "═ my file.txt ═"
  expect_step 0 "║spaced"
}

# zxshow: a last file that cannot be opened is said, then the list's end,
# and the viewer goes back to the last file that opened (it no longer turns
# between the two messages); a pattern that is no regular expression is
# said, not searched for as if it matched nothing.
case_zxshow_files() {
  setup_files() { printf 'first line\nsecond line\n' > good.txt; }
  TM=('n' 'Enter' 'Enter' 'F9' 'lit:[ Enter' 'Enter Escape')
  HL=('"n"' 'enter' 'enter' 'k154' '"[" enter' 'enter esc')
  run_case zxshow_files "$term" 30x100 zxshow -b good.txt gone.txt
  expect_step 0 "Cannot open the file gone.txt."
  expect_step 1 "ltimo archivo de la lista"
  expect_step 2 "║first line"
  expect_step 4 "Invalid regular expression: ["
}

# Every Latin-1 character shows as itself and is typed, ÿ (0xFF) too: the
# graphics the toolkit draws around them (the status line's shade, a menu's
# separator and its joints) come from the terminal's line-drawing set and
# stay what they are.
latin1_text='a¡5 ± 2 § 3 ® ÿ ¬b'
latin1_bytes='a\2415 \261 2 \247 3 \256 \377 \254b'
case_latin1() {
  setup_files() { :; }
  TM=("lit:${latin1_text// /\~}" 'M-f' 'Escape' 'C-k F2 M-x')
  HL=('"a" 161 "5 " 177 " 2 " 167 " 3 " 174 " " 255 " " 172 "b"' 'k155 "f"' 'esc' 'k154 save k155 "x"')
  run_case latin1 "$term" 30x100 winedit l.txt
  expect_step 0 "║$latin1_text"
  expect_step 0 "╚▒▒▒Ins▒1:19▒"
  expect_step 1 "├───────────────────────┤"
  expect_file l.txt "$latin1_bytes\\n"
  expect_bells 0
}

# zxshow shows a Latin-1 file's characters as themselves, its scroll mark
# (lines follow) drawn from the line-drawing set.
case_zxshow_latin1() {
  setup_files() {
    printf "$latin1_bytes\\n" > l.txt
    printf 'more %s\n' $(seq 40) >> l.txt
  }
  TM=('Down Up' 'Escape')
  HL=('down up' 'esc')
  run_case zxshow_latin1 "$term" 30x100 zxshow -b l.txt
  expect_step 0 "║$latin1_text"
  expect_step 0 "▼═══"
}

# Bytes that begin no UTF-8 character, as a Latin-1 terminal sends them (é,
# ÿ, Ã before a letter), are typed as Latin-1 characters and never hold
# back the keys after them; a C1 control code (0x80) rings the bell.
case_bytes_latin1() {
  setup_files() { :; }
  TM=('lit:caf hex:e9 lit:! hex:ff hex:c3 lit:a' 'hex:80 lit:z' 'C-k F2 M-x')
  HL=('"caf" 233 "!" 255 195 "a"' '"z"' 'k154 save k155 "x"')
  run_case bytes_latin1 "$term" 30x100 winedit b.txt
  expect_step 1 "║café!ÿÃaz"
  expect_file b.txt 'caf\351!\377\303az\n'
  expect_bells 1
}

# zxshow takes Esc after such a byte, and Esc after a sequence broken off.
case_zxshow_bytes() {
  setup_files() { printf 'first line\n' > f.txt; }
  TM=('hex:e9' 'hex:c3 Escape')
  HL=('233' '195 esc')
  run_case zxshow_bytes "$term" 30x100 zxshow -b f.txt
  expect_bells 2
}

# Through a Latin-1 terminal (luit, which passes the line-drawing set's
# switches on and shows that set as its letters) under a Latin-1 locale: what is typed comes as Latin-1 and is stored as it came, the
# screen comes in Latin-1, the frames and a menu's separator from the
# terminal's line-drawing set (no UTF-8 byte), and no key is held back.
case_luit() {
  setup_files() { :; }
  local locales
  case_name=luit
  locales=$(latin1_locale) || {
    fail "localedef made no Latin-1 locale"
    return
  }
  CASE_LOCALE=en_US.ISO-8859-1
  CASE_ENV=(LOCPATH="$locales")
  CASE_WRAP=(luit +ot -encoding ISO-8859-1 --)
  CASE_WAIT=('xcafé!ÿ' 'tqqqqqqqqqqqqqqqqqqqqqqqu' 'xcafé!ÿ')
  TM=('lit:café!ÿ' 'M-f' 'Escape' 'C-k F2 M-x')
  HL=('"caf" 233 "!" 255' 'k155 "f"' 'esc' 'k154 save k155 "x"')
  run_case luit "$term" 30x100 winedit l.txt
  expect_file l.txt 'caf\351!\377\n'
  grep -q 'â' "$tmp/luit.$term/pane0" && fail "a UTF-8 byte reached the Latin-1 terminal"
  expect_bells 0
}

# zxshow keeps its place: the file menu opens over the page and Esc leaves
# it where it was; Home goes back from two shifts; a UTF-8 file shows
# decoded under a UTF-8 locale (€, beyond Latin-1, as "?").
case_zxshow_place() {
  setup_files() {
    printf 'line %s\n' $(seq 60) > f.txt
    printf 'Caf\303\251 \342\202\254\n' > u.txt
  }
  TM=('NPage' 'F1' 'Escape' 'Right Right Home' 'n' 'Escape')
  HL=('pgdn' 'help' 'esc' 'right right home' '"n"' 'esc')
  run_case zxshow_place "$term" 30x100 zxshow -b f.txt u.txt
  expect_step 0 "║line 29 "
  expect_step 1 "║line 29 "
  expect_step 1 "Seleccione un archivo"
  expect_step 2 "║line 29 "
  expect_step 3 "║line 29 "
  expect_step 4 "║Café ? "
  expect_bells 0
}

# A form's date field typed full shows its first character before it is
# left.
case_form_date() {
  setup_files() {
    printf ' Date: __/__/____ Code: ____\n%%form\n%%fields\nd;\nc;\n' > d.fm
    "$build/bin/formc" -b -w d.fm > formc.out 2>&1
  }
  TM=('lit:29/02/2024' 'Escape')
  HL=('"29/02/2024"' 'esc')
  run_case form_date "$term" 30x100 formdemo ./d
  expect_step 0 " Date: 29/02/2024 Code: "
}

# A message longer than a small form's window holds shows whole: wrapped at
# the screen's width under the form's window, laid out again when the
# screen is resized, the form above it as it was.
form_error='Type the date as dd/mm/yyyy, each part with all of its digits, as 29/02/2024 for the last of February in a leap year: a date the calendar has.'
case_form_message() {
  setup_files() {
    printf ' Date: __/__/____ Code: ____\n%%form\n%%fields\nd: not null, on error "%s";\nc;\n' "$form_error" > m.fm
    "$build/bin/formc" -b -w m.fm > formc.out 2>&1
  }
  TM=('Enter' 'resize:30x60' 'resize:30x100' 'Escape')
  HL=('enter' 'resize:30x60' 'resize:30x100' 'esc')
  run_case form_message "$term" 30x100 formdemo ./m
  local s
  for s in 0 2; do
    expect_below $s "│ Date:            Code:     │" "$(printf '%35s│%28s│' '' '')"
    expect_below $s "$(printf '%35s└' '')" \
      'Type the date as dd/mm/yyyy, each part with all of its digits, as 29/02/2024 for the last of'
    expect_below $s 'for the last of' 'February in a leap year: a date the calendar has.'
  done
  expect_below 1 "└" 'Type the date as dd/mm/yyyy, each part with all of its'
  expect_below 1 'Type the date' 'digits, as 29/02/2024 for the last of February in a leap'
  expect_below 1 'digits, as' 'year: a date the calendar has.'
}

# A resize redraws the whole text from the cursor's line and column: a
# line typed, the window made 5x20 and grown back to 30x100, the line
# shows whole from its first column.
long_line='The quick brown fox jumps over the lazy dog and runs on.'
case_edit_resize() {
  setup_files() { :; }
  TM=("lit:${long_line// /\~}" 'resize:5x20' 'resize:30x100' 'C-k F2 M-x')
  HL=("\"$long_line\"" 'resize:5x20' 'resize:30x100' 'k154 save k155 "x"')
  run_case edit_resize "$term" 30x100 winedit r.txt
  expect_step 2 "║$long_line"
  expect_file r.txt "$long_line\\n"
}

# zxshow resized with the search field open, and with the field's help
# box open over it: the page is drawn whole for the new size at once, the
# field stays below it, as wide as it, and is searched from as before. The
# first resizes grow the screen past the size the field was opened at.
case_zxshow_resize() {
  setup_files() { printf 'line %s\n' $(seq 60) > f.txt; }
  TM=('F9' 'resize:5x20' 'resize:40x120' 'F1' 'resize:5x20' 'resize:30x100' 'Enter lit:line~40 Enter' 'Escape')
  HL=('k154' 'resize:5x20' 'resize:40x120' 'help' 'resize:5x20' 'resize:30x100' 'enter "line 40" enter' 'esc')
  run_case zxshow_resize "$term" 30x100 zxshow -b f.txt
  # Step, interior width, the last line above the field.
  local s width last
  while read -r s width last; do
    expect_below $s "[f.txt]" "$(printf "║%-${width}s║" 'line 1')"
    expect_step $s "║line $last "
    expect_below $s "║line $last " \
      "$(printf '╔%s Search (F1: help) %s╗' "$(rep ═ $(((width - 19) / 2)))" "$(rep ═ $((width - 19 - (width - 19) / 2)))")"
  done <<< $'2 118 36\n5 98 26'
  expect_step 5 "│ Type a regular expression and press Enter"
  expect_below 6 "[f.txt]" "$(printf '║%-98s║' 'line 40')"
}

# The desktop menu's calculator, screen print and character-set print are
# services a terminal may lack: each says so in a box instead of doing
# nothing.
case_services() {
  setup_files() { :; }
  TM=('M-d Up Up Up Enter' 'Enter M-d Up Up Enter' 'Enter M-d Up Enter' 'Enter M-x')
  HL=('k155 "d" up up up enter' 'enter k155 "d" up up enter' 'enter k155 "d" up enter' 'enter k155 "x"')
  run_case services "$term" 30x100 winedit
  expect_step 0 "Calculator: this terminal does not offer it."
  expect_step 1 "Print screen: this terminal does not offer it."
  expect_step 2 "Print character set: this terminal does not offer it."
}

# schemaed on a schema of its own ("dbase" in the run's directory): made,
# its table t added and applied, then
#   - the message of the update on the row under the form, not on the
#     terminal's last row;
#   - cut to 15x60 and grown back to 30x100, the form whole again;
#   - the record count only shows: Tab from the description goes to the
#     field lines, where "9" lands, and the count stays 0;
#   - Esc with that change not applied asks: Cancelar stays, Descartar ends;
#   - the schema source written twice: the second time said to exist.
sc_make='Enter lit:t Enter Enter Enter lit:a Tab lit:N Tab lit:5 Tab Tab Tab Tab Tab lit:b Tab lit:C Tab lit:10 Tab Tab Tab Tab Enter Tab Tab lit:a Enter Enter M-g'
sc_make_h='enter "t" enter enter enter "a" tab "N" tab "5" tab tab tab tab tab "b" tab "C" tab "10" tab tab tab tab enter tab tab "a" enter enter k155 "g"'
case_schemaed() {
  setup_files() { mkdir db; }
  CASE_ENV=(dbase=db)
  TM=("$sc_make" 'Enter' 'resize:15x60' 'resize:30x100' 'Tab Enter' 'Down Down Down Enter' 'Up Enter'
    'Down Down Down Enter' 'Tab Tab Tab lit:9' 'Escape' 'c' 'Escape' 'd')
  HL=("$sc_make_h" 'enter' 'resize:15x60' 'resize:30x100' 'tab enter' 'down down down enter' 'up enter'
    'down down down enter' 'tab tab tab "9"' 'esc' '"c"' 'esc' '"d"')
  run_case schemaed "$term" 30x100 schemaed tienda
  # The update's window in the designer's language.
  expect_step 0 "Actualizacion de Tabla"
  expect_step 0 "Presione una tecla"
  expect_below 1 " F1 lista   Alt-G aplicar la tabla" "Tabla 't' actualizada."
  expect_step 2 "Tabla 't' actualizada."
  expect_below 3 " Expresion:" " F1 lista   Alt-G aplicar la tabla   Alt-R referencias de la tabla   Esc salir"
  expect_step 5 "Archivo 'tienda.sc' generado."
  expect_step 7 "El archivo 'tienda.sc' ya existe: no se sobrescribe."
  expect_step 8 " 9a         N 5              4"
  expect_below 8 " Tabla:" "$(printf ' Propietario: %-16s  Registros: 0' "$(id -un)")"
  expect_step 9 "La tabla 't' tiene cambios sin aplicar."
  expect_step 10 " 9a         N 5              4"
  expect_step 11 "La tabla 't' tiene cambios sin aplicar."
}

# schemaed: a schema opened for consultation stays read-only until it is
# opened for change: its options menu left with Esc keeps "Consulta", and
# an update is refused.
case_schemaed_consult() {
  setup_files() { mkdir db; }
  CASE_ENV=(dbase=db)
  TM=("$sc_make" 'Enter Tab Enter Enter' 'Up Enter' 'Escape' 'M-g' 'Escape')
  HL=("$sc_make_h" 'enter tab enter enter' 'up enter' 'esc' 'k155 "g"' 'esc')
  run_case schemaed_consult "$term" 30x100 schemaed tienda
  expect_step 1 "Consulta"
  expect_step 2 "Abrir p/uso exclusivo"
  expect_step 3 "Consulta"
  expect_step 4 "Consulta"
  expect_step 4 "Solo en uso exclusivo."
}

# winedit with two files, resized: the cursor stays in the view being
# edited.
case_edit_cursor() {
  setup_files() {
    printf 'one\n' > a.txt
    printf 'two\n' > b.txt
  }
  TM=('lit:X' 'resize:12x40' 'resize:30x100' 'lit:Y C-k F2 M-n C-k F2 M-x')
  HL=('"X"' 'resize:12x40' 'resize:30x100' '"Y" k154 save k155 "n" k154 save k155 "x"')
  run_case edit_cursor "$term" 30x100 winedit a.txt b.txt
  expect_cursor 1 2,2
  expect_cursor 2 2,2
  expect_file b.txt 'XYtwo\n'
  expect_file a.txt 'one\n'
}

# A time field takes a time of the day only: 6000 (no colon) is refused
# with the reason, and the run stays on the field.
case_form_time() {
  setup_files() {
    printf ' At: __:__ Until: __:__:__\n%%form\n%%fields\nat;\nuntil;\n' > t.fm
    "$build/bin/formc" -b -w t.fm > formc.out 2>&1
  }
  TM=('lit:6000 Tab' 'Escape')
  HL=('"6000" tab' 'esc')
  run_case form_time "$term" 30x100 formdemo ./t
  expect_step 0 "Not a time of the day: hours 0 to 23, a colon, minutes 00 to 59 (14:30)."
}

# F1 shows a field's "on help" text; a value not in the field's list is
# refused naming the values it takes, the message clear of the field (the
# one-line form's window has no row for it above the field).
case_form_help() {
  setup_files() {
    printf ' Colour: ______\n%%form\n%%fields\nc: in ("red", "blue"), on help "Type red or blue.";\n' > h.fm
    "$build/bin/formc" -b -w h.fm > formc.out 2>&1
  }
  TM=('F1' 'lit:green Tab' 'Escape')
  HL=('help' '"green" tab' 'esc')
  run_case form_help "$term" 30x100 formdemo ./h
  expect_step 0 "Type red or blue."
  expect_step 1 "Not one of the values this field takes: red, blue."
  expect_step 1 " Colour: green "
}

# A multi-line field filled with two lines prints both.
case_form_lines() {
  setup_files() {
    printf ' Notes\n[______]\n%%form\n%%fields\nnotes: rows 3;\nx;\n' > l.fm
    "$build/bin/formc" -b -w l.fm > formc.out 2>&1
  }
  TM=('lit:one Enter lit:two' 'M-g')
  HL=('"one" enter "two"' 'k155 "g"')
  run_case form_lines "$term" 30x100 formdemo ./l
  [[ $(cat "$tmp/form_lines.$term/h.out") == *$'\nx=one\nx=two\n'* ]] ||
    fail "the lines printed are: $(cat "$tmp/form_lines.$term/h.out")"
}

# Under the C locale (ASCII, no "é") a Latin-1 character shows as "?" in its
# column: the row keeps its length and its frame.
case_ascii_locale() {
  setup_files() { printf 'caf\351 au lait | end\n' > l.txt; }
  CASE_LOCALE=C
  # The frames come from the terminal's line-drawing set, which the pane
  # shows as its letters.
  CASE_WAIT=("$(printf 'x%-98sx' 'caf? au lait | end')")
  TM=('End' 'M-x')
  HL=('end' 'k155 "x"')
  run_case ascii_locale "$term" 30x100 winedit l.txt
}
