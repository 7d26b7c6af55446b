# bash completion for taburner, taburner-sim and tasim
#
# taburner's options carry their values in the same word (-COM2, -B9600, -TTY/dev/ttyUSB0); the
# image path is completed among *.bin files and directories. The simulators' own options are read
# from their --help when the completion is asked for, so that the list cannot fall behind them.
#
# The words are taken from the line as typed, split at white space only: bash also splits at '='
# and ':', but a value is completed together with its option (--at=never, -TTY/dev/ttyUSB0).

# The highest rate that taburner may try, as its -B option takes it.
_taburner_rates=(300 600 1200 2400 4800 9600 19200 38400 57600 115200)

# What -TTY offers: the serial ports that this command's -LIST shows, and the links in
# $_taburner_dev/serial/by-id (a test points both at its own).
_taburner_lister=taburner
_taburner_dev=/dev

# Splits the line up to the cursor: `words` are the whole words before the one being completed,
# `cur` is that word, and `keep` is how much of `cur` bash keeps in front of a reply (the text up to
# its last word-break character, such as the '=' of --report=).
_taburner_split() {
  local line=${COMP_LINE:0:COMP_POINT}
  read -ra words <<<"$line"
  cur=
  if [[ -n $line && $line != *[[:space:]] && ${#words[@]} -gt 0 ]]; then
    cur=${words[-1]}
    unset 'words[-1]'
  fi
  local breaks=${COMP_WORDBREAKS//[[:space:]]/}
  local tail=$cur
  # shellcheck disable=SC2295  # the break characters are a pattern here
  [[ -n $breaks ]] && tail=${cur##*[$breaks]}
  keep=$((${#cur} - ${#tail}))
}

# Offers each candidate that begins with `cur`, as the part that follows what bash keeps.
_taburner_offer() {
  local c
  for c in "$@"; do
    [[ $c == "$cur"* ]] && COMPREPLY+=("${c:keep}")
  done
  # An option that needs its value in the same word takes no space after it.
  for c in "${COMPREPLY[@]}"; do
    case "${cur:0:keep}$c" in
      -IO | -IRQ | -B | -TTY | -JSON | *= | */) compopt -o nospace 2>/dev/null ;;
    esac
  done
}

# Offers files for the value `value` that ends `cur`: image files (*.bin) and directories, or,
# with `all`, any file.
_taburner_files() {
  local value=$1 which=$2 f
  compopt -o filenames 2>/dev/null
  if [[ $which == all ]]; then
    while IFS= read -r f; do COMPREPLY+=("$f"); done < <(compgen -f -- "$value")
  else
    while IFS= read -r f; do COMPREPLY+=("$f"); done < <(compgen -d -- "$value")
    while IFS= read -r f; do COMPREPLY+=("$f"); done < <(compgen -f -X '!*.[bB][iI][nN]' -- "$value")
  fi
}

# Offers the files that begin with `value`, each joined to the option `prefix` (-JSONreport.json);
# a directory with its slash, to go on into it.
_taburner_joined_files() {
  local prefix=$1 value=$2 f files=()
  while IFS= read -r f; do
    [[ -d $f ]] && f=$f/
    files+=("$prefix$f")
  done < <(compgen -f -- "$value")
  _taburner_offer "${files[@]}"
}

# Completes `cur` as one argument of taburner's command line.
_taburner_argument() {
  local c prefix=${cur:0:4}
  case "${cur^^}" in
    -TTY*)
      # The ports, not every terminal under /dev: -LIST opens none, and its lines begin "DEVICE: ".
      # A port it says taburner does not use (the system console) is left out.
      local dev=() f
      while IFS= read -r f; do
        dev+=("$prefix$f")
      done < <("$_taburner_lister" -LIST 2>/dev/null | sed -n '/taburner does not use it/!s|^\(/[^:]*\): .*|\1|p')
      for f in "$_taburner_dev"/serial/by-id/*; do
        [[ -e $f ]] && dev+=("$prefix$f")
      done
      _taburner_offer "${dev[@]}"
      ;;
    -COM*)
      _taburner_offer "$prefix"{1..4}
      ;;
    -B*)
      _taburner_offer "${_taburner_rates[@]/#/${cur:0:2}}"
      ;;
    -JSON*)
      _taburner_joined_files "${cur:0:5}" "${cur:5}"
      ;;
    -LOG?*)  # -LOG alone traces to standard error
      _taburner_joined_files "$prefix" "${cur:4}"
      ;;
    -*)
      _taburner_offer -COM1 -COM2 -COM3 -COM4 -IO -IRQ -B -TTY -F -R -PORTIO -LOG -JSON -LIST
      ;;
    *)
      _taburner_files "$cur" bin
      ;;
  esac
}

# The options of the simulator `$1`, one a line as its --help shows them: "--echo",
# "--at=always|after-dtr|never", "--report=FILE".
_taburner_sim_options() {
  "$1" --help 2>/dev/null | sed -n 's/^  \(--[a-z0-9-]*\(=[^ ]*\)\{0,1\}\).*/\1/p'
}

# Completes the value `value` (the end of `cur`) of the simulator option `name`, given its --help
# line `usage` (such as "--report=FILE").
_taburner_sim_value() {
  local name=$1 usage=$2 value=$3
  local values=${usage#*=}
  if [[ $name == --image ]]; then
    _taburner_files "$value" bin
  elif [[ $values == FILE || $values == PATH ]]; then
    _taburner_files "$value" all
  elif [[ $values == *'|'* ]]; then
    local choices
    IFS='|' read -ra choices <<<"$values"
    _taburner_offer "${choices[@]/#/${cur:0:${#cur}-${#value}}}"
  fi
}

# Completes `cur` among the options of the simulator `program`, or as the value of one. With
# `rest`, words after the options are taburner's command line.
_taburner_simulator() {
  local program=$1 rest=$2
  local options=() usage
  while IFS= read -r usage; do options+=("$usage"); done < <(_taburner_sim_options "$program")

  # The option of the word before, when that word is an option whose value comes as the next word.
  local w pending='' i
  for ((i = 1; i < ${#words[@]}; i++)); do
    w=${words[i]}
    if [[ -n $pending ]]; then
      pending=
    elif [[ -n $rest && ( $w == -- || $w != --* ) ]]; then
      _taburner_argument
      return
    elif [[ $w == --* && $w != *=* ]]; then
      for usage in "${options[@]}"; do
        [[ $usage == "$w="* ]] && pending=$usage
      done
    fi
  done

  if [[ -n $pending ]]; then
    _taburner_sim_value "${pending%%=*}" "$pending" "$cur"
  elif [[ $cur == --*=* ]]; then
    for usage in "${options[@]}"; do
      [[ $usage == "${cur%%=*}="* ]] && _taburner_sim_value "${cur%%=*}" "$usage" "${cur#*=}"
    done
  elif [[ $cur == --* || ( -z $rest && $cur == -* ) ]]; then
    local names=()
    for usage in "${options[@]}"; do
      [[ $usage == *=* ]] && names+=("${usage%%=*}=") || names+=("$usage")
    done
    [[ -n $rest ]] && names+=(--)
    _taburner_offer "${names[@]}"
  elif [[ -n $rest ]]; then
    _taburner_argument
  fi
}

_taburner() {
  local words cur keep
  COMPREPLY=()
  _taburner_split
  _taburner_argument
}

_taburner_sim() {
  local words cur keep
  COMPREPLY=()
  _taburner_split
  _taburner_simulator "${words[0]}" rest
}

_tasim() {
  local words cur keep
  COMPREPLY=()
  _taburner_split
  _taburner_simulator "${words[0]}" ""
}

complete -F _taburner taburner
complete -F _taburner_sim taburner-sim
complete -F _tasim tasim
