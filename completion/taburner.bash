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
      -IO | -IRQ | -B | -TTY | -JSON | -LOG | *= | */) compopt -o nospace 2>/dev/null ;;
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

# Offers the files that begin with `value`, each joined to the option `prefix` (-JSONreport.json),
# as outputs: never an image file (*.bin), which the output would replace; a directory with its
# slash, to go on into it. No space follows: the path is the option's own word.
_taburner_joined_files() {
  local prefix=$1 value=$2 f files=()
  while IFS= read -r f; do
    if [[ -d $f ]]; then
      f=$f/
    elif [[ ${f,,} == *.bin || ( -n $_taburner_image && $f -ef $_taburner_image ) ]]; then
      continue
    fi
    files+=("$prefix$f")
  done < <(compgen -f -- "$value")
  _taburner_offer "${files[@]}"
}

# The port list, as taburner -LIST shows it.
_taburner_list() {
  "$_taburner_lister" -LIST 2>/dev/null
}

# Sets `_taburner_image` to the image path among the words of taburner's command line before the
# cursor (from word `_taburner_from`, after a simulator's own options): the last argument that is
# none of its options. True when there is one.
_taburner_image_given() {
  local w i
  _taburner_image=
  for ((i = ${_taburner_from:-1}; i < ${#words[@]}; i++)); do
    w=${words[i]}
    if [[ $w == -* && ${#w} -ge 2 ]]; then
      case "${w^^}" in
        -COM* | -IO* | -IRQ* | -B* | -F* | -R* | -TTY* | -PORTIO | -LOG* | -JSON* | -LIST | -INFO) continue ;;
      esac
    fi
    _taburner_image=$w
  done
  [[ -n $_taburner_image ]]
}

# Completes `cur` as one argument of taburner's command line.
_taburner_argument() {
  local c prefix=${cur:0:4} _taburner_image
  _taburner_image_given
  case "${cur^^}" in
    -TTY*)
      # The ports, not every terminal under /dev: -LIST opens none, and its lines begin "DEVICE: ".
      # A port it says taburner does not use (the system console) is left out.
      local dev=() f
      while IFS= read -r f; do
        dev+=("$prefix$f")
      done < <(_taburner_list | sed -n '/taburner does not use it/!s|^\(/[^:]*\): .*|\1|p')
      for f in "$_taburner_dev"/serial/by-id/*; do
        [[ -e $f ]] && dev+=("$prefix$f")
      done
      if [[ ${#dev[@]} -eq 0 ]]; then
        # Nothing to offer: two lines that say so, which bash lists and cannot insert (they part
        # right after what was typed).
        COMPREPLY=("$cur<no usable serial port here>" "$cur(taburner -LIST says what it found)")
        return
      fi
      _taburner_offer "${dev[@]}"
      ;;
    -COM*)
      # COM1 to COM4, but for one that is the system console.
      local n coms=()
      local console
      console=$(_taburner_list | sed -n '/taburner does not use it/s/.*(-COM\([1-4]\)).*/\1/p')
      for n in 1 2 3 4; do
        [[ $console == *$n* ]] || coms+=("$prefix$n")
      done
      _taburner_offer "${coms[@]}"
      ;;
    -B*)
      # In the order of the rates, not of their digits.
      compopt -o nosort 2>/dev/null
      _taburner_offer "${_taburner_rates[@]/#/${cur:0:2}}"
      ;;
    -JSON*)
      _taburner_joined_files "${cur:0:5}" "${cur:5}"
      ;;
    -LOG*)
      # -LOG alone traces to standard error; a path follows it in the same word.
      [[ ${#cur} -eq 4 ]] && COMPREPLY+=("${cur:keep}") && compopt -o nospace 2>/dev/null
      _taburner_joined_files "$prefix" "${cur:4}"
      ;;
    -*)
      local coms=() n console
      console=$(_taburner_list | sed -n '/taburner does not use it/s/.*(-COM\([1-4]\)).*/\1/p')
      for n in 1 2 3 4; do
        [[ $console == *$n* ]] || coms+=("-COM$n")
      done
      _taburner_offer "${coms[@]}" -IO -IRQ -B -TTY -F -R -PORTIO -LOG -JSON -LIST -INFO
      ;;
    *)
      # One image path: after it, only options.
      [[ -n $_taburner_image ]] || _taburner_files "$cur" bin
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
      local _taburner_from=$i
      [[ $w == -- ]] && _taburner_from=$((i + 1))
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
    local _taburner_from=${#words[@]}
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
