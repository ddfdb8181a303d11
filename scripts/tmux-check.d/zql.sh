# The cases of zql (against the database server and the query engines that
# scripts/tmux-check starts), sourced by it: zql_cases run under one
# terminal type, zql_term_cases under xterm-256color and screen.

# --- zql, against the server and the engine --------------------------------
zql_cases=()  # run in the one terminal type once the servers are up
zql_term_cases=()  # run under xterm-256color and screen once the servers are up
zql_setup() { mkdir .zql; }

# The Results pager follows the window: a page shown at 30x100, shrunk to
# 15x60 at the page's prompt (the last rows and the prompt stay), the next
# pages as long as the smaller window, grown back to full size; no row
# scrolls by unseen.
case_zql_pager() {
  setup_files() { zql_setup; }
  TM=('lit:database~sales;~select~name~from~names~order~by~n;~ F6' 'resize:15x60' 'Space' 'resize:30x100' 'Space'
    'q' 'Enter M-x')
  HL=('"database sales; select name from names order by n; " 128' 'resize:15x60' '" "' 'resize:30x100' '" "'
    '"q"' 'enter k155 "x"')
  run_case zql_pager "$term" 30x100 zql
  expect_step 1 "│-- more --$(printf '%48s' '')│"
  expect_step 2 "│Name019$(printf '%51s' '')│"
  expect_step 2 "│Name022$(printf '%51s' '')│"
  expect_step 4 "│Name041$(printf '%91s' '')│"
  local i
  for ((i = 1; i <= 41; i++)); do expect_screen "$(printf '│Name%03d ' "$i")"; done
}
zql_cases+=(zql_pager)

# Home and End move in the line being typed (they were the history keys);
# the history is walked with Alt-Up and Alt-Down, which the Query menu
# shows, and the statement typed and not sent is kept in it: Alt-Down
# brings it back. The editor and the messages take the whole width of the
# 100-column terminal from the start.
case_zql_keys() {
  setup_files() {
    zql_setup
    printf '20\nselect 2;\001\n' > .zql/queries.hst
    printf '\n%.0s' $(seq 19) >> .zql/queries.hst
  }
  TM=('lit:select~1;~ Home lit:X End lit:Y' 'M-Up' 'M-Down' 'M-q' 'Escape M-x')
  HL=('"select 1; " home "X" end "Y"' 'k155 up' 'k155 down' 'k155 "q"' 'esc k155 "x"')
  run_case zql_keys "$term" 30x100 zql
  expect_step 0 "║Xselect 1; Y"
  expect_step 0 "╚▒▒▒Ins▒1:13$(printf '▒%.0s' $(seq 87))╝"
  expect_step 0 "└───────1:1$(printf '─%.0s' $(seq 88))┘"
  expect_step 1 "║select 2;"
  expect_step 1 " zql [ 2/2 ] "
  expect_step 2 "║Xselect 1; Y"
  expect_step 2 " zql [ 1/2 ] "
  expect_step 3 "│ Next          Alt Up │"
  expect_step 3 "│ Previous    Alt Down │"
}
zql_cases+=(zql_keys)

# Load file (F3) of a name that is not there says so, and the statement
# being typed stays.
case_zql_load() {
  setup_files() { zql_setup; }
  TM=('lit:select~5;~ F3 lit:gone.sql Enter' 'Enter' 'M-x' 'n')
  HL=('"select 5; " open "gone.sql" enter' 'enter' 'k155 "x"' '"n"')
  run_case zql_load "$term" 30x100 zql
  expect_step 0 "There is no file gone.sql."
  expect_step 1 "║select 5;"
}
zql_cases+=(zql_load)

# The catalogue browser inserts names the statement takes with the table
# alone (customer.name, not sales.customer.name), and after Enter on an
# index the focus stays on the indexes, so Space marks the index, not the
# schema; the statement then runs.
case_zql_browser() {
  setup_files() { zql_setup; }
  TM=('lit:database~sales;~select~ M-d Enter Enter Down Space Tab Enter' 'Space M-Enter'
    'lit:~from~customer~order~by~custno;~ F6' 'Enter M-x')
  HL=('"database sales; select " k155 "d" enter enter down " " tab enter' '" " k155 enter'
    '" from customer order by custno; " 128' 'enter k155 "x"')
  run_case zql_browser "$term" 30x100 zql
  expect_step 0 "Idx Flds: custno"
  expect_step 1 "║database sales; select customer.name, customer.custno"
  expect_step 2 "│Martin"
  expect_step 2 "│Dubois"
}
zql_cases+=(zql_browser)

# An engine that stops while zql runs: the next statement fails with a
# message saying so, the statement stays in the editor and the program goes
# on (before, it ended). The engine is one of the case's own, stopped from
# the shell escape (^K z), whose "shell" here ends it.
case_zql_engine_stop() {
  local pidfile=$tmp/qstop.$term.pid
  setup_files() { zql_setup; }
  before_run() {
    start_engine qstop || return 1
    echo "$last_pid" > "$pidfile"
  }
  printf '#!/bin/sh\nkill -TERM "$(cat %q)"\nwhile kill -0 "$(cat %q)" 2> /dev/null; do sleep 0.05; done\n' \
    "$pidfile" "$pidfile" > "$tmp/stop-engine"
  chmod +x "$tmp/stop-engine"
  CASE_ENV=(SERVERS='db;qstop' SHELL="$tmp/stop-engine")
  TM=('lit:select~1;~ C-k z' 'F6' 'M-x' 'n')
  HL=('"select 1; " k154 "z"' '128' 'k155 "x"' '"n"')
  run_case zql_engine_stop "$term" 30x100 zql
  expect_step 1 "Error The query engine has stopped: the statement was not run; it stays in the editor."
  expect_step 1 "║select 1;"
  local id
  id=$(awk '$1 == "ServerId" {print $2}' "$srv/servers/qstop.sv")
  [ -s "$pidfile" ] && end_process "$(cat "$pidfile")" "$id"
}
zql_cases+=(zql_engine_stop)

# One character set for stored text: the row batch zql wrote from a UTF-8
# script shows whole in the window ("Größe", not its UTF-8 bytes as two
# Latin-1 characters each); a row typed in the window is printed whole by
# batch zql, its columns padded by characters; a character beyond the set
# is refused by name and nothing of that text is stored. Each run writes
# its own table (word$RUN: wordh, wordt).
case_zql_charset() {
  setup_files() { zql_setup; }
  TM=('lit:database~sales;~select~word~from~word$RUN~order~by~w;~ F6'
    'Enter lit:insert~into~word$RUN~values~(2,~"Maß");~ F6' 'M-x')
  HL=('"database sales; select word from word$RUN order by w; " 128'
    'enter "insert into word$RUN values (2, " 34 "Ma" 223 34 "); " 128' 'k155 "x"')
  run_case zql_charset "$term" 30x100 zql
  expect_step 0 "│Größe "
  [ "$ok" = 1 ] || return 0
  local r out want
  want=$(printf 'Gr\303\266\303\237e|1\nMa\303\237|2')
  for r in h t; do
    out=$(zql_batch_delimited "database sales; select word, w from word$r order by w;" 2>&1)
    [ "$out" = "$want" ] || fail "batch zql printed the rows of word$r as $(printf '%s' "$out" | od -c | head -3)"
    out=$(zql_batch "database sales; select word, w from word$r where w = 2;" 2>&1)
    grep -qxF "$(printf 'Maß%29s' 2)" <<< "$out" || fail "batch zql padded the row by bytes: $out"
  done
  out=$(zql_batch "database sales; insert into wordh values (3, \"中\");" 2>&1)
  grep -qF "the character U+4E2D is not in the character set" <<< "$out" || fail "中 was not refused by name: $out"
  out=$(zql_batch_delimited "database sales; select count(*) from wordh where w = 3;" 2>&1)
  [ "$out" = 0 ] || fail "a row with 中 was stored: $out"
}
zql_cases+=(zql_charset)

# A script loaded into the editor (F3) is read in the locale's character
# set (UTF-8 here) and converted to the stored one, as batch zql reads it:
# "Größe" shows whole and F6 stores it so. A file with a character beyond
# the set is refused by its line and the character, and the editor keeps
# what it held. Each run writes its own table (load$RUN: loadh, loadt).
case_zql_load_utf8() {
  setup_files() {
    zql_setup
    printf 'database sales;\ninsert into load$RUN values (1, "Gr\303\266\303\237e");\n' > w.sql
    printf 'database sales;\n\ninsert into load$RUN values (2, "\344\270\255");\n' > bad.sql
  }
  CASE_ENV=(LANG=C.UTF-8 LC_ALL=C.UTF-8)
  TM=('lit:select~9;~ F3 lit:bad.sql Enter' 'Enter' 'F3 lit:w.sql Enter n' 'F6' 'M-x')
  HL=('"select 9; " open "bad.sql" enter' 'enter' 'open "w.sql" enter "n"' '128' 'k155 "x"')
  run_case zql_load_utf8 "$term" 30x100 zql
  expect_step 0 "bad.sql, line 3: the character U+4E2D is not in the character set"
  expect_step 1 "║select 9;"
  expect_step 2 '║insert into load$RUN values (1, "Größe");'
  [ "$ok" = 1 ] || return 0
  local r out
  for r in h t; do
    out=$(zql_batch_delimited "database sales; select word, w from load$r order by w;" 2>&1)
    [ "$out" = "$(printf 'Gr\303\266\303\237e|1')" ] ||
      fail "batch zql printed the rows of load$r as $(printf '%s' "$out" | od -c | head -3)"
  done
}
zql_cases+=(zql_load_utf8)

# own_engine ENG STATE: an engine of configuration ENG of the case's own
# (sets `id`, its ServerId), which before_run starts anew for each run, its
# pid in STATE.pid; false when no ServerId is free.
own_engine() {
  local eng=$1 state=$2
  id=$(engine_id "$eng") || return 1
  eval "before_run() {
    [ -s '$state.pid' ] && end_process \"\$(cat '$state.pid')\" '$id'
    rm -f '$state.pid' '$state.dead'
    start_engine '$eng' || return 1
    echo \"\$last_pid\" > '$state.pid'
  }"
}

# engine_toggle_script FILE STATE ID ENG CASE: writes FILE, a shell-escape
# script that kills the engine of configuration ENG (ServerId ID, its pid in
# STATE.pid) with its workers and removes its queues and semaphores the
# first time it runs, and starts it again the second (recorded for case
# CASE), returning once the engine answers (a client that connects while
# the engine removes what its killed predecessor left can lose its queues
# with them).
engine_toggle_script() {
  local file=$1 state=$2 id=$3 eng=$4 name=$5
  cat > "$file" << SH
#!/bin/bash
# Killed the first time, started again the second.
pid=\$(cat '$state.pid')
if [ ! -e '$state.dead' ]; then
  for w in \$(pgrep -P "\$pid"); do kill -KILL "\$w"; done
  kill -KILL "\$pid"
  while kill -0 "\$pid" 2> /dev/null && [ "\$(awk '{print \$3}' /proc/\$pid/stat 2> /dev/null)" != Z ]; do sleep 0.05; done
  for k in 115 99 114; do ipcrm -Q \$(printf '0x%08x' \$((($id << 8) | k))) 2> /dev/null; done
  ipcrm -S \$(printf '0x%08x' \$(($id << 8))) 2> /dev/null
  touch '$state.dead'
else
  '$build/bin/qengine' -b -f $eng > '$srv/$eng.again.out' 2>&1 < /dev/null &
  echo "\$! $id" >> '$tmp/servers.$name.$term'
  echo \$! > '$state.pid'
  for _ in \$(seq 1 400); do
    '$build/bin/zql' -b -command 'select 1;' > /dev/null 2>&1 && break
    sleep 0.05
  done
  rm -f '$state.dead'
fi
SH
  chmod +x "$file"
}

# own_servers NAME ENG SCHEMA STATE: a database server of configuration
# NAME (a ServerId of its own, its files under $srv/NAME) and an engine of
# configuration ENG serving it, with the schema SCHEMA (a table t of a word
# per number n); before_run makes them anew for each run, the row (1, "one")
# in t, their "pid id" lines in STATE.pids and the server's pid in
# STATE.server. Sets `sid` (the server's ServerId); false when no ServerId
# is free.
own_servers() {
  local name=$1 eng=$2 schema=$3 state=$4 eid
  sid=$(free_id) || return 1
  mkdir -p "$srv/$name/db" "$srv/$name/journal"
  printf 'ServerId\t%s\nDbase\t%s\nStateFile\t%s\nJournalDir\t%s\nRunLogFile\t%s\nDiskConfiguration\t%s\n' \
    "$sid" "$srv/$name/db" "$srv/$name/state" "$srv/$name/journal" "$srv/$name/runlog" "$srv/$name/disks" \
    > "$srv/servers/$name.sv"
  # The server writes the schemas it serves into its configuration; each
  # run starts from the configuration without them, as its files do.
  cp "$srv/servers/$name.sv" "$srv/$name.sv.first"
  eid=$(free_id) || return 1
  printf 'ServerId\t%s\nSchemas\tEnviron\n' "$eid" > "$srv/servers/$eng.sv"
  printf 'schema %s descr "of its own";\ntable t descr "t" (\n  n int primary key,\n  word char(10),\n);\n' "$schema" \
    > "$srv/$schema.sc"
  eval "before_run() {
    [ -s '$state.pids' ] && while read -r p i; do end_process \"\$p\" \"\$i\"; done < <(tac '$state.pids')
    rm -rf '$srv/$name/db' '$srv/$name/journal' '$srv/$name/state' '$srv/$name/disks'
    mkdir -p '$srv/$name/db' '$srv/$name/journal'
    cp '$srv/$name.sv.first' '$srv/servers/$name.sv'
    : > '$state.pids'
    SERVERS='$name;$eng' start_program ombrel '$name' '$sid' || return 1
    echo \"\$last_pid $sid\" >> '$state.pids'
    echo \"\$last_pid\" > '$state.server'
    (cd '$srv' && SERVERS='$name;$eng' '$build/bin/ddlc' -b -k '$schema.sc' > '$srv/$name.ddlc' 2>&1) || return 1
    SERVERS='$name;$eng' start_program qengine '$eng' '$eid' || return 1
    echo \"\$last_pid $eid\" >> '$state.pids'
    OMBREL='$srv' SERVERS='$name;$eng' '$build/bin/zql' -b -command 'database $schema; insert into t values (1, \"one\");' \\
      > /dev/null 2>&1
  }"
}

# server_stop_lines STATE SID: the lines of a script that end the server
# whose pid is in STATE.server (ServerId SID) and remove its queues and
# semaphores.
server_stop_lines() {
  cat << SH
pid=\$(cat '$1.server')
kill -TERM "\$pid"
while kill -0 "\$pid" 2> /dev/null && [ "\$(awk '{print \$3}' /proc/\$pid/stat 2> /dev/null)" != Z ]; do sleep 0.05; done
for k in 115 99 114; do ipcrm -Q \$(printf '0x%08x' \$((($2 << 8) | k))) 2> /dev/null; done
ipcrm -S \$(printf '0x%08x' \$(($2 << 8))) 2> /dev/null
SH
}

# An engine that was killed and started again is found again at the next
# statement; a dead one (killed, its queues and semaphores removed) is
# reported at once, without a wait of seconds with the keys unechoed. The
# engine is one of the case's own; the shell escape (^K z) runs a script
# that kills it the first time and starts it again the second.
case_zql_engine_restart() {
  local state=$tmp/qrestart.$term id
  setup_files() { zql_setup; }
  own_engine qrestart "$state" || {
    fail "no ServerId is free for the engine"
    return
  }
  engine_toggle_script "$tmp/restart-engine.$term" "$state" "$id" qrestart zql_engine_restart
  CASE_ENV=(SERVERS='db;qrestart' SHELL="$tmp/restart-engine.$term")
  QUICK_STEPS=1
  TM=('lit:select~7;~ C-k z' 'F6' 'C-k z' 'F6' 'Enter M-x')
  HL=('"select 7; " k154 "z"' '128' 'k154 "z"' '128' 'enter k155 "x"')
  run_case zql_engine_restart "$term" 30x100 zql
  expect_step 1 "Error The query engine has stopped: the statement was not run; it stays in the editor."
  expect_step 1 "║select 7;"
  expect_step 3 "│7"
  expect_step 3 "The query engine was found again"
  [ -s "$state.pid" ] && end_process "$(cat "$state.pid")" "$id"
}
zql_cases+=(zql_engine_restart)

# The term's own row of the table runs (custno), for cases that change one
# while cases run side by side under two terminal types (and of the
# schema names of cases that make their own).
term_row() { case $term in xterm-256color) echo 11 ;; screen) echo 12 ;; *) echo 13 ;; esac; }

# A script whose engine stops while it runs: the statements that ran to
# their end before it (the database chosen, an update) leave the editor and
# are named; the one it stopped in and the rest stay, so that F6 again would
# not run the update twice. The engine is the case's own; a watcher started
# with each run kills it once the run's update is in the database (through
# the shared engine), while the third statement (a long one) runs.
case_zql_ran() {
  local state=$tmp/qran.$term id k eng
  k=$(term_row)
  eng=qran$k
  setup_files() { zql_setup; }
  id=$(engine_id "$eng") || {
    fail "no ServerId is free for the engine"
    return
  }
  zql_batch "database sales; insert into runs values ($k, \"Paris\");" > /dev/null 2>&1
  before_run() {
    local want=Paris+
    [ "$1" = t ] && want=Paris++
    start_engine "$eng" || return 1
    echo "$last_pid" > "$state.pid"
    rm -f "$state.done"
    (
      for _ in $(seq 1 600); do
        [ "$(zql_batch_delimited "database sales; select city from runs where custno = $k;" 2>/dev/null)" = "$want" ] && break
        nap 0.1
      done
      p=$(cat "$state.pid")
      for w in $(pgrep -P "$p"); do kill -KILL "$w" 2> /dev/null; done
      kill -KILL "$p" 2> /dev/null
      remove_ipc "$id"
      touch "$state.done"
    ) > /dev/null 2>&1 &
  }
  CASE_ENV=(SERVERS="db;$eng" K="$k")
  local long='WITH~RECURSIVE~k(n)~AS~(SELECT~1~UNION~ALL~SELECT~n~+~1~FROM~k~WHERE~n~<~2000000000)~SELECT~count(*)~FROM~k;~'
  local longh='"WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000000000) SELECT count(*) FROM k; "'
  TM=("lit:database~sales;~update~runs~set~city~=~city~||~\"+\"~where~custno~=~\$K;~ lit:$long F6" 'M-x' 'n')
  HL=("\"database sales; update runs set city = city || \" 34 \"+\" 34 \" where custno = \$K; \" $longh 128"
    'k155 "x"' '"n"')
  run_case zql_ran "$term" 30x100 zql
  expect_step 0 "Error The query engine has stopped in statement 3 (line 1)."
  expect_step 0 "Message Statements 1 to 2 ran: they left the editor; the rest did not and stays."
  expect_step 0 "║WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000000000)"
  local out
  out=$(zql_batch_delimited "database sales; select city from runs where custno = $k;" 2>&1)
  [ "$out" = Paris++ ] || fail "the update ran otherwise than once a run: $out"
  [ -s "$state.pid" ] && end_process "$(cat "$state.pid")" "$id"
  # The engine was killed with its workers: the queues they had made for
  # their client, and the engine's record of them, go at the engine's next
  # start under its id (once the watcher is done with the id), which is
  # then ended as usual.
  for _ in $(seq 1 600); do
    [ -e "$state.done" ] && break
    nap 0.05
  done
  if start_engine "$eng"; then
    end_process "$last_pid" "$id"
  else
    fail "the engine did not start again to remove what its killed run left"
  fi
}
zql_term_cases+=(zql_ran)

# A long statement: a note on the results window while it runs; Esc stops
# it (the engine's interrupt: the statement fails as stopped, zql goes on),
# and so does Ctrl-C (the byte 3 headless, SIGINT in the terminal).
case_zql_stop() {
  setup_files() { zql_setup; }
  local longh='"WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000000000) SELECT count(*) FROM k; "'
  TM=('lit:WITH~RECURSIVE~k(n)~AS~(SELECT~1~UNION~ALL~SELECT~n~+~1~FROM~k~WHERE~n~<~2000000000)~SELECT~count(*)~FROM~k;~ F6'
    'Escape' 'F6' 'C-c' 'M-x' 'n')
  HL=("$longh 128" 'esc' '128' '3' 'k155 "x"' '"n"')
  run_case zql_stop "$term" 30x100 zql
  expect_step 0 "Running: Esc or Ctrl-C stops the statement"
  expect_step 1 "Error the statement was stopped"
  expect_step 1 "FROM k WHERE n < 2000000000) SELECT count(*) FROM k;"
  expect_step 2 "Running: Esc or Ctrl-C stops the statement"
  expect_step 3 "Error the statement was stopped"
}
zql_term_cases+=(zql_stop)

# SIGTERM while a long statement runs ends zql (the statement stopped, the
# text kept in the history) and gives the terminal back as it was. In the
# terminal only: the signal comes from outside.
case_zql_sigterm() {
  local dir=$tmp/zql_sigterm.$term target=zql_sigterm-$term w
  w=$dir/w
  mkdir -p "$w/.zql"
  ok=1
  T new-session -d -s "$target" -x 100 -y 30 \
    "cd $(printf '%q' "$w") && stty -a > ../before; env HOME=$(printf '%q' "$w") DATADIR=$(printf '%q' "$DATADIR") LANGUAGE=$LANGUAGE OMBREL=$(printf '%q' "$OMBREL") SERVERS='db;query' TERM=$term LANG=C.UTF-8 LC_ALL=C.UTF-8 $(printf '%q' "$build/bin/zql"); echo \$? > ../status; stty -a > ../after; exec sleep 600" || {
    fail "tmux did not start"
    return
  }
  local pane tries
  wait_pane "$target" "═ zql ═"
  T send-keys -t "$target" -l 'WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000000000) SELECT count(*) FROM k; '
  T send-keys -t "$target" F6
  wait_pane "$target" "Running: Esc or Ctrl-C" || fail "no wait message: $pane"
  # zql is the child of the pane's shell (env gave it its place).
  local pid
  pid=$(zql_pid "$target")
  kill -TERM "$pid"
  for ((tries = 0; tries < WAIT_TRIES; tries++)); do
    [ -s "$dir/status" ] && [ -s "$dir/after" ] && break
    nap 0.05
  done
  if [ ! -s "$dir/status" ]; then
    fail "zql did not end on SIGTERM"
    kill -KILL "$pid" 2> /dev/null
  else
    [ "$(cat "$dir/status")" = 0 ] || fail "status $(cat "$dir/status") after SIGTERM"
    cmp -s "$dir/before" "$dir/after" || fail "the terminal was not given back: $(diff "$dir/before" "$dir/after" | head -4)"
    grep -qF 'WITH RECURSIVE k(n)' "$w/.zql/queries.hst" || fail "the statement is not in the history"
  fi
  T kill-session -t "$target" 2> /dev/null
}
zql_term_cases+=(zql_sigterm)

# A paste of 72,000 characters into the editor takes time linear in its
# length (a bound on a hang: it took a minute and more, a screen drawn for
# every character; a few seconds now), and the line limit of
# 65,535 characters is said on the view's status line, the bell rung once.
case_zql_paste() {
  setup_files() { zql_setup; }
  local text
  text=$(head -c 72000 /dev/zero | tr '\0' a)
  printf '%s' "$text" > "$tmp/paste.$term"
  QUICK_STEPS=0
  QUICK_SECONDS=60
  TM=("paste:$tmp/paste.$term" 'End M-x' 'n')
  HL=("\"$text\"" 'end k155 "x"' '"n"')
  run_case zql_paste "$term" 30x100 zql
  expect_step 0 "A line holds at most 65535 characters"
  expect_step 1 "1:65536"
  expect_bells 1
}
zql_term_cases+=(zql_paste)

# Rows after a FORM line go to the results window (the FORM's message to
# the messages), and the key that closes the results is not typed into the
# editor; a select without rows shows its column names.
case_zql_form() {
  setup_files() { zql_setup; }
  TM=('lit:database~sales;~FORM~f(1);~select~name~from~names~where~n~<~3~order~by~n;~ F6' 'lit:z'
    'lit:database~sales;~select~name~from~names~where~n~<~0;~ F6' 'Enter M-x')
  HL=('"database sales; FORM f(1); select name from names where n < 3 order by n; " 128' '"z"'
    '"database sales; select name from names where n < 0; " 128' 'enter k155 "x"')
  run_case zql_form "$term" 30x100 zql
  expect_step 0 "│Name001 "
  expect_step 0 "│Name002 "
  expect_step 0 "│-- end: press a key --"
  expect_below 1 "═ zql ═" "$(printf '║%98s║' '')"
  expect_step 2 "│name "
  expect_step 2 "│-- end: press a key --"
}
zql_term_cases+=(zql_form)

# Rows wider than the results window: cut at its edge with a mark, and
# Right and Left shift them by half the window (the prompt says so).
case_zql_wide() {
  setup_files() { zql_setup; }
  TM=('lit:database~sales;~select~printf("%0150d",~n)~as~wide,~name~from~names~where~n~<~3~order~by~n;~ F6' 'Right'
    'Right' 'Left Left' 'Enter M-x')
  HL=('"database sales; select printf(" 34 "%0150d" 34 ", n) as wide, name from names where n < 3 order by n; " 128'
    'right' 'right' 'left left' 'enter k155 "x"')
  run_case zql_wide "$term" 30x100 zql
  expect_line "│$(rep 0 97)»│"
  expect_step 0 "-- end: press a key -- (Left, Right: sideways)"
  expect_step 1 "│«$(rep 0 96)»│"
  expect_step 2 "│«$(rep 0 50)1 Name001"
  expect_same_screen 0 3
}
zql_term_cases+=(zql_wide)

# A loaded script changed in the editor keeps its edits and its name after
# F6; leaving asks about them, and No leaves the file as it was.
case_zql_script_edit() {
  setup_files() {
    zql_setup
    printf 'database sales;\nselect 1;\n' > s.sql
  }
  TM=('F3 lit:s.sql Enter' 'End lit:~select~2;~ F6' 'Enter' 'M-x' 'n')
  HL=('open "s.sql" enter' 'end " select 2; " 128' 'enter' 'k155 "x"' '"n"')
  run_case zql_script_edit "$term" 30x100 zql
  expect_step 1 "│-- end: press a key --"
  expect_step 2 "═ s.sql ═"
  expect_step 2 "║database sales; select 2;"
  expect_step 3 "The text has been changed"
  expect_file s.sql 'database sales;\nselect 1;\n'
}
zql_term_cases+=(zql_script_edit)

# Resized to 12x40 and back: zql's editor and messages keep their split,
# the cursor stays in the editor where it was, and a dialog open over them
# (the server options) is whole again with them.
case_zql_resize() {
  setup_files() { zql_setup; }
  TM=('lit:select~1;~' 'resize:12x40' 'resize:30x100' 'M-o Enter' 'resize:12x40' 'resize:30x100' 'Escape M-x' 'n')
  HL=('"select 1; "' 'resize:12x40' 'resize:30x100' 'k155 "o" enter' 'resize:12x40' 'resize:30x100' 'esc k155 "x"'
    '"n"')
  run_case zql_resize "$term" 30x100 zql
  expect_same_screen 0 2
  expect_same_screen 3 5
  expect_cursor 0 11,2
  expect_cursor 1 11,2
  expect_cursor 2 11,2
}
zql_term_cases+=(zql_resize)

# A database server stopped and started again while zql is open: the next
# statement on it finds it again (the engine is reached anew, the schema
# chosen before, by a DATABASE statement of its own written in any case,
# chosen again) as a restarted engine is found, instead of
# every F6 saying that the server is not running any more. The server, its
# schema and the engine are the case's own, made anew for each run; the
# shell escape (^K z) runs a script that restarts the server.
case_zql_server_restart() {
  local k name eng sid state
  k=$(term_row)
  name=dbr$k eng=qr$k state=$tmp/$name.$term
  setup_files() { zql_setup; }
  own_servers "$name" "$eng" "rs$k" "$state" || {
    fail "no ServerId is free for the servers"
    return
  }
  {
    echo '#!/bin/bash'
    echo '# The server ended and started again on its files.'
    server_stop_lines "$state" "$sid"
  } > "$tmp/restart-server.$term"
  cat >> "$tmp/restart-server.$term" << SH
OMBREL='$srv' SERVERS='$name;$eng' '$build/bin/ombrel' -b -f '$name' > '$srv/$name.again' 2>&1 < /dev/null &
echo "\$! $sid" >> '$state.pids'
echo "\$! $sid" >> '$tmp/servers.zql_server_restart.$term'
echo \$! > '$state.server'
for _ in \$(seq 1 400); do
  ipcs -q | grep -qi \$(printf '0x%08x' \$((($sid << 8) | 114))) && break
  sleep 0.05
done
SH
  chmod +x "$tmp/restart-server.$term"
  CASE_ENV=(SERVERS="$name;$eng" SHELL="$tmp/restart-server.$term")
  TM=("lit:DataBase~rs$k;~select~word~from~t;~ F6" 'Enter C-k z' "lit:database~rs$k;~select~n,~word~from~t;~ F6"
    'Enter M-x')
  HL=("\"DataBase rs$k; select word from t; \" 128" 'enter k154 "z"' "\"database rs$k; select n, word from t; \" 128"
    'enter k155 "x"')
  run_case zql_server_restart "$term" 30x100 zql
  expect_step 0 "│one"
  expect_step 2 "│          1 one"
  expect_step 2 "A database server had stopped: zql reached the engine anew (schema rs$k)."
  [ -s "$state.pids" ] && while read -r p i; do end_process "$p" "$i"; done < <(tac "$state.pids")
}
zql_term_cases+=(zql_server_restart)

# A script that fails in a later statement (an insert of a key already
# there): the statements before it ran and leave the editor, the message
# names the one that failed, and F6 again runs only what stays, so the
# update before it is not run twice. Each terminal type changes a row of
# runs of its own; each run (headless, terminal) updates it once.
case_zql_failed() {
  local k
  k=$(($(term_row) + 10))
  setup_files() { zql_setup; }
  zql_batch "database sales; delete from runs where custno = $k; insert into runs values ($k, \"Paris\");" \
    > /dev/null 2>&1
  CASE_ENV=(K="$k")
  TM=("lit:database~sales;~update~runs~set~city~=~city~||~\"+\"~where~custno~=~\$K;~insert~into~runs~values~(\$K,~\"dup\");~ F6"
    'F6' 'M-x' 'n')
  HL=("\"database sales; update runs set city = city || \" 34 \"+\" 34 \" where custno = \$K; insert into runs values (\$K, \" 34 \"dup\" 34 \"); \" 128"
    '128' 'k155 "x"' '"n"')
  run_case zql_failed "$term" 30x100 zql
  expect_step 0 "Message Statement 3 (line 1) failed; the statements before it ran and left the editor"
  expect_step 0 "║insert into runs values (\$K, \"dup\");"
  expect_step 1 "Duplicated key"
  [ "$ok" = 1 ] || return 0
  local out
  out=$(zql_batch_delimited "database sales; select city from runs where custno = $k;" 2>&1)
  [ "$out" = Paris++ ] || fail "the update ran otherwise than once a run: $out"
}
zql_term_cases+=(zql_failed)

# zql_session TARGET DIR: zql in tmux session TARGET (30x100), in DIR, which
# is its HOME and holds its TMPDIR (DIR/tmp, where its preserve files go);
# waits for its editor. Its status goes to DIR/status.TARGET when it ends.
zql_session() {
  local target=$1 w=$2 e=() a
  for a in HOME="$w" TMPDIR="$w/tmp" DATADIR="$DATADIR" LANGUAGE="$LANGUAGE" OMBREL="$OMBREL" SERVERS='db;query' \
    TERM="$term" LANG=C.UTF-8 LC_ALL=C.UTF-8; do e+=("$(printf '%q' "$a")"); done
  T new-session -d -s "$target" -x 100 -y 30 "cd $(printf '%q' "$w") && env ${e[*]} $(printf '%q' "$build/bin/zql");
    echo \$? > $(printf '%q' "$w/status.$target"); exec sleep 600" || return 1
  wait_pane "$target" "═ zql ═"
}
# zql_pid TARGET: the process id of the zql of session TARGET.
zql_pid() { pgrep -P "$(T display -p -t "$1" '#{pane_pid}')" | head -1; }
# zql_load TARGET NAME: loads the script NAME into the editor (F3).
zql_load() {
  T send-keys -t "$1" F3
  wait_pane "$1" "Load file" || return 1
  T send-keys -t "$1" -l "$2"
  T send-keys -t "$1" Enter
}
# preserved DIR TEXT: waits until a preserve file in DIR/tmp holds TEXT.
preserved() {
  local tries f
  for ((tries = 0; tries < WAIT_TRIES; tries++)); do
    for f in "$1"/tmp/file*; do
      [ -f "$f" ] && grep -qF -- "$2" "$f" && return 0
    done
    nap 0.05
  done
  return 1
}

# The same script loaded in two zql sessions: the first holds it locked;
# the second is told, shows it read-only (its status line says so) and
# refuses typing, while the first one's change is saved. Nothing is left in
# the preserve directory.
case_zql_lock() {
  local dir=$tmp/zql_lock.$term w a b
  w=$dir/w
  mkdir -p "$w/.zql" "$w/tmp"
  printf 'database sales;\nselect 1;\n' > "$w/s.sql"
  ok=1 case_name=zql_lock
  a=zql_lock_a-$term b=zql_lock_b-$term
  zql_session "$a" "$w" && zql_load "$a" s.sql && wait_pane "$a" "═ s.sql ═" || {
    fail "the first zql did not load the script: $pane"
    T kill-session -t "$a" 2> /dev/null
    return
  }
  zql_session "$b" "$w" && zql_load "$b" s.sql
  wait_pane "$b" "The file is being edited elsewhere" || fail "the second zql was not told: $pane"
  T send-keys -t "$b" Enter
  wait_pane "$b" "Read only: another editor has the file open" || fail "no read-only note: $pane"
  # B refused, End goes to the end of the line as it was.
  T send-keys -t "$b" -l 'B'
  T send-keys -t "$b" End
  wait_pane "$b" "1:16▒▒Read only" || fail "the second zql took a change: $pane"
  T send-keys -t "$a" -l 'A'
  T send-keys -t "$a" M-x
  wait_pane "$a" "The text has been changed" && T send-keys -t "$a" y
  wait_file "$w/status.$a"
  [ "$(cat "$w/status.$a" 2> /dev/null)" = 0 ] || fail "the first zql did not end: $(T capture-pane -p -t "$a")"
  [ "$(cat "$w/s.sql")" = "$(printf 'Adatabase sales;\nselect 1;')" ] || fail "s.sql holds $(od -c "$w/s.sql" | head -3)"
  T send-keys -t "$b" M-x
  wait_file "$w/status.$b"
  [ "$(cat "$w/status.$b" 2> /dev/null)" = 0 ] || fail "the second zql did not end: $(T capture-pane -p -t "$b")"
  [ -z "$(ls "$w/tmp")" ] || fail "left in the preserve directory: $(ls "$w/tmp")"
  T kill-session -t "$a" 2> /dev/null
  T kill-session -t "$b" 2> /dev/null
}
zql_term_cases+=(zql_lock)

# zql_changed TARGET DIR: zql in session TARGET (see zql_session) with
# DIR/s.sql loaded and "X " typed at its start; false when it did not load.
zql_changed() {
  zql_session "$1" "$2" && zql_load "$1" s.sql && wait_pane "$1" "═ s.sql ═" || {
    fail "zql did not load the script: $pane"
    T kill-session -t "$1" 2> /dev/null
    return 1
  }
  T send-keys -t "$1" -l 'X '
  wait_pane "$1" "║X database sales;" || fail "not typed: $pane"
}
# gone PID: waits until process PID has ended; false when it does not.
gone() {
  local tries
  for ((tries = 0; tries < WAIT_TRIES; tries++)); do
    alive "$1" || return 0
    nap 0.05
  done
  return 1
}

# A loaded script changed and not saved survives its terminal closed
# (tmux kill-session: a hangup) and a SIGKILL: the next zql offers the
# change back; Yes puts it in the editor (saved on leaving), No throws it
# away. Nothing is left in the preserve directory at the end.
case_zql_hangup() {
  local dir=$tmp/zql_hangup.$term w s pid
  w=$dir/w
  mkdir -p "$w/.zql" "$w/tmp"
  printf 'database sales;\nselect 1;\n' > "$w/s.sql"
  ok=1 case_name=zql_hangup
  s=zql_hangup-$term
  # The terminal closed.
  zql_changed "$s" "$w" || return
  pid=$(zql_pid "$s")
  T kill-session -t "$s"
  gone "$pid" || fail "zql did not end on the hangup"
  preserved "$w" "X database sales;" || fail "no preserve file holds the change: $(ls -l "$w/tmp")"
  zql_session "$s" "$w" || true
  wait_pane "$s" "Changes to $w/s.sql were not saved" || fail "the change was not offered: $pane"
  T send-keys -t "$s" Enter
  wait_pane "$s" "║X database sales;" || fail "the change did not come back: $pane"
  T send-keys -t "$s" M-x
  wait_pane "$s" "The text has been changed" && T send-keys -t "$s" y
  wait_file "$w/status.$s"
  [ "$(cat "$w/s.sql")" = "$(printf 'X database sales;\nselect 1;')" ] || fail "s.sql holds $(od -c "$w/s.sql" | head -3)"
  T kill-session -t "$s" 2> /dev/null
  rm -f "$w/status.$s"
  # Killed: the change kept while the user paused is offered; No throws
  # it away.
  zql_session "$s" "$w" && zql_load "$s" s.sql && wait_pane "$s" "═ s.sql ═"
  T send-keys -t "$s" -l 'Y'
  preserved "$w" "YX database sales;" || fail "the change was not kept while zql waited: $(ls -l "$w/tmp")"
  pid=$(zql_pid "$s")
  kill -KILL "$pid"
  gone "$pid" || fail "zql did not end on SIGKILL"
  T kill-session -t "$s" 2> /dev/null
  zql_session "$s" "$w" || true
  wait_pane "$s" "Changes to $w/s.sql were not saved" || fail "the change was not offered after the kill: $pane"
  T send-keys -t "$s" n
  wait_pane "$s" "═ zql ═" || fail "$pane"
  T send-keys -t "$s" M-x
  wait_file "$w/status.$s"
  [ "$(cat "$w/status.$s" 2> /dev/null)" = 0 ] || fail "zql did not end: $(T capture-pane -p -t "$s")"
  [ "$(cat "$w/s.sql")" = "$(printf 'X database sales;\nselect 1;')" ] || fail "s.sql holds $(od -c "$w/s.sql" | head -3)"
  [ -z "$(ls "$w/tmp")" ] || fail "left in the preserve directory: $(ls "$w/tmp")"
  T kill-session -t "$s" 2> /dev/null
}
zql_term_cases+=(zql_hangup)

# In help mode (F1 waiting for the key whose help to show) a SIGTERM and a
# hangup are no keys to show the help of: a SIGTERM asks about the changed
# script as it does outside help mode (help mode ends), and the terminal
# closed in help mode ends zql with the change kept in its preserve file.
case_zql_help_signals() {
  local dir=$tmp/zql_help_signals.$term w s pid
  w=$dir/w
  mkdir -p "$w/.zql" "$w/tmp"
  printf 'database sales;\nselect 1;\n' > "$w/s.sql"
  ok=1 case_name=zql_help_signals
  s=zql_help_signals-$term
  zql_changed "$s" "$w" || return
  pid=$(zql_pid "$s")
  T send-keys -t "$s" F1
  wait_pane "$s" "▒Help▒" || fail "no help mode: $pane"
  kill -TERM "$pid"
  wait_pane "$s" "The text has been changed" || fail "SIGTERM in help mode did not ask: $pane"
  [[ $pane == *"Leaves the program"* ]] && fail "SIGTERM in help mode showed the help of leaving"
  [[ $pane == *"▒Help▒"* ]] && fail "help mode outlived the SIGTERM"
  T send-keys -t "$s" c
  wait_pane "$s" "║X database sales;" || fail "Cancel did not keep the change: $pane"
  T send-keys -t "$s" F1
  wait_pane "$s" "▒Help▒" || fail "no help mode: $pane"
  T kill-session -t "$s"
  gone "$pid" || fail "zql did not end on the hangup in help mode"
  preserved "$w" "X database sales;" || fail "no preserve file holds the change: $(ls -l "$w/tmp")"
  [ "$(cat "$w/s.sql")" = "$(printf 'database sales;\nselect 1;')" ] || fail "s.sql holds $(od -c "$w/s.sql" | head -3)"
}
zql_term_cases+=(zql_help_signals)

# The worker that serves this client killed (its engine's front lives on):
# the next run says why, connects again (the schema chosen again) and keeps
# the statement, which was not run; F6 then runs it. The engine is the
# case's own; the shell escape (^K z) runs a script that kills its workers.
case_zql_worker() {
  local state=$tmp/qworker.$term id eng
  eng=qworker$(term_row)
  setup_files() { zql_setup; }
  own_engine "$eng" "$state" || {
    fail "no ServerId is free for the engine"
    return
  }
  cat > "$tmp/kill-worker.$term" << SH
#!/bin/bash
# The engine's workers killed; back once they are gone.
for w in \$(pgrep -P "\$(cat '$state.pid')"); do
  kill -KILL "\$w"
  while kill -0 "\$w" 2> /dev/null && [ "\$(awk '{print \$3}' /proc/\$w/stat 2> /dev/null)" != Z ]; do sleep 0.05; done
done
SH
  chmod +x "$tmp/kill-worker.$term"
  CASE_ENV=(SERVERS="db;$eng" SHELL="$tmp/kill-worker.$term")
  TM=('lit:database~sales;~select~count(*)~from~customer;~ F6' 'Enter C-k z' 'lit:select~count(*)~from~customer;~ F6'
    'F6' 'Enter M-x')
  HL=('"database sales; select count(*) from customer; " 128' 'enter k154 "z"' '"select count(*) from customer; " 128'
    '128' 'enter k155 "x"')
  run_case zql_worker "$term" 30x100 zql
  expect_step 2 "the query engine's worker for this client was killed by signal 9"
  expect_step 2 "Message zql connected to the query engine again: a new worker serves this session"
  expect_step 2 "Message The statement was not run; it stays in the editor (F6 runs it)."
  expect_step 2 "║select count(*) from customer;"
  expect_step 3 "│       2"
  [ -s "$state.pid" ] && end_process "$(cat "$state.pid")" "$id"
}
zql_term_cases+=(zql_worker)

# A database server stopped while zql is open, and not started again: the
# next run names it (the schema cannot be opened: its server is not
# running) instead of saying that zql reached the engine anew and failing
# with "no such table". The server, its schema and the engine are the
# case's own, made anew for each run; the shell escape stops the server.
case_zql_server_gone() {
  local k name eng sid state
  k=$(($(term_row) + 10))
  name=dbg$k eng=qg$k state=$tmp/$name.$term
  setup_files() { zql_setup; }
  own_servers "$name" "$eng" "gs$k" "$state" || {
    fail "no ServerId is free for the servers"
    return
  }
  {
    echo '#!/bin/bash'
    echo '# The server ended, its queues and semaphores removed; not started again.'
    server_stop_lines "$state" "$sid"
  } > "$tmp/stop-server.$term"
  chmod +x "$tmp/stop-server.$term"
  CASE_ENV=(SERVERS="$name;$eng" SHELL="$tmp/stop-server.$term")
  TM=("lit:database~gs$k;~select~word~from~t;~ F6" 'Enter C-k z' "lit:database~gs$k;~select~word~from~t;~ F6" 'M-x' 'n')
  HL=("\"database gs$k; select word from t; \" 128" 'enter k154 "z"' "\"database gs$k; select word from t; \" 128"
    'k155 "x"' '"n"')
  run_case zql_server_gone "$term" 30x100 zql
  expect_step 0 "│one"
  expect_step 2 "Error schema gs$k cannot be opened: its server $name is not running"
  expect_step 2 "║select word from t;"
  [ "$ok" = 1 ] && grep -qF "no such table" "$tmp/zql_server_gone.$term/step2" && fail "\"no such table\" was said"
  [ -s "$state.pids" ] && while read -r p i; do end_process "$p" "$i"; done < <(tac "$state.pids")
  return 0
}
zql_term_cases+=(zql_server_gone)

# The catalogue browser with the engine dead says why its lists are empty,
# and once the engine runs again it finds it and lists the schemas. The
# engine is the case's own; the shell escape (^K z) runs a script that kills
# it the first time and starts it again the second.
case_zql_browser_engine() {
  local state=$tmp/qbrowse.$term id eng
  eng=qbrowse$(term_row)
  setup_files() { zql_setup; }
  own_engine "$eng" "$state" || {
    fail "no ServerId is free for the engine"
    return
  }
  engine_toggle_script "$tmp/browse-engine.$term" "$state" "$id" "$eng" zql_browser_engine
  CASE_ENV=(SERVERS="db;$eng" SHELL="$tmp/browse-engine.$term")
  # (Esc and Ctrl-K sent together would be one key, Alt and Ctrl-K.)
  TM=('lit:database~sales;~select~1;~ F6' 'Enter C-k z M-d' 'Escape' 'C-k z M-d' 'Escape M-x')
  HL=('"database sales; select 1; " 128' 'enter k154 "z" k155 "d"' 'esc' 'k154 "z" k155 "d"' 'esc k155 "x"')
  run_case zql_browser_engine "$term" 30x100 zql
  expect_step 1 "No schemas: the query engine is not running."
  expect_step 3 "│ sales "
  [ -s "$state.pid" ] && end_process "$(cat "$state.pid")" "$id"
  return 0
}
zql_term_cases+=(zql_browser_engine)

# Help, then the leave key: the help of leaving, and zql stays. F1 in the
# history's chooser: the chooser's help, and no entry goes into the editor
# (so leaving asks nothing).
case_zql_help_keys() {
  setup_files() {
    zql_setup
    printf '20\nselect 2;\001\n' > .zql/queries.hst
    printf '\n%.0s' $(seq 19) >> .zql/queries.hst
  }
  TM=('F1 M-x' 'F4 M-s' 'F1' 'F4 M-x')
  HL=('help k155 "x"' 'close k155 "s"' 'help' 'close k155 "x"')
  run_case zql_help_keys "$term" 30x100 zql
  expect_step 0 "Leaves the program (Alt-x)."
  expect_step 1 "┌ Query Sele ┐"
  expect_step 2 "Lets you choose a statement of the query history"
  [ "$ok" = 1 ] && grep -qF "║select 2;" "$tmp/zql_help_keys.$term/step2" && fail "the entry went into the editor"
  return 0
}
zql_term_cases+=(zql_help_keys)

# On a 12x40 screen the dialogs are whole: the file selector and the
# server options take a compact layout, the catalogue browser (too large) is
# refused with a box that says so; grown to 30x100 the file selector takes
# its own layout again.
case_zql_small_dialogs() {
  setup_files() { zql_setup; }
  TM=('F3' 'Escape M-o Enter' 'Escape M-d' 'Enter resize:30x100 F3' 'Escape M-x')
  HL=('open' 'esc k155 "o" enter' 'esc k155 "d"' 'enter resize:30x100 open' 'esc k155 "x"')
  run_case zql_small_dialogs "$term" 12x40 zql
  expect_step 0 "│┌────────────────┐ ┌────────────────┐ │"
  expect_step 0 "│└────────────────┘ └────────────────┘ │"
  expect_step 0 "│      [[  OK  ]]      [ Cancel ]      │"
  expect_step 1 "│   [ ] Warnings are errors            │"
  expect_step 1 "│   [ ] Force (explain)                │"
  expect_step 2 "The screen is too small for this"
  expect_step 3 "[[  OK  ]]     [ Cancel ]"
}
zql_term_cases+=(zql_small_dialogs)

# The running hint comes back on the results window's frame after a resize
# while the statement runs; Esc still stops it.
case_zql_running_resize() {
  setup_files() { zql_setup; }
  local longh='"WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000000000) SELECT count(*) FROM k; "'
  TM=('lit:WITH~RECURSIVE~k(n)~AS~(SELECT~1~UNION~ALL~SELECT~n~+~1~FROM~k~WHERE~n~<~2000000000)~SELECT~count(*)~FROM~k;~ F6'
    'resize:20x60' 'Escape' 'M-x' 'n')
  HL=("$longh 128" 'resize:20x60' 'esc' 'k155 "x"' '"n"')
  run_case zql_running_resize "$term" 30x100 zql
  expect_step 0 "Running: Esc or Ctrl-C stops the statement"
  expect_step 1 "Running: Esc or Ctrl-C stops the statement"
  expect_step 2 "Error the statement was stopped"
}
zql_term_cases+=(zql_running_resize)
