# bash completion for tav and tavmake.
# Installed once under each program's name, so that bash-completion finds
# it for either; it needs none of bash-completion's helpers.

_tav() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local opts='-c -e -e+ -f -g -h -help -H -m -n -p -r -s -v -vv -?'
  COMPREPLY=()
  case $prev in
    -p*)
      # The four documented output formats.
      mapfile -t COMPREPLY < <(compgen -W '0 1 2 3' -- "$cur")
      return
      ;;
    -s*)
      # Columns 1 to 13; a minus sorts in descending order.  After -s an
      # option is fine too: -s alone sorts by distance.
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 $opts" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 5 6 7 8 9 10 11 12 13' -- "$cur")
      fi
      return
      ;;
    -f*)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -n* | -m* | -r* | -g* | -c*)
      # Numbers, radii, identifiers and positions: nothing to offer.
      [[ $cur == -* ]] || return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
  fi
}

_tavmake() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local cmd=${COMP_WORDS[1]}
  COMPREPLY=()
  # --opt=value: bash splits the '=' off as a word of its own.
  if [[ $prev == = ]] && ((COMP_CWORD > 2)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'synth import --help --version' -- "$cur")
    return
  fi
  case $prev in
    --truth)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --ra-unit)
      mapfile -t COMPREPLY < <(compgen -W 'hours degrees' -- "$cur")
      return
      ;;
    --stars | --seed | --columns | --id-column | --set | --mag-missing | --threads | --memory)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    case $cmd in
      synth) mapfile -t COMPREPLY < <(compgen -W '--stars --seed --host-order --truth --quiet --help' -- "$cur") ;;
      import) mapfile -t COMPREPLY < <(compgen -W '--columns --header --id-column --set --ra-unit --mag-missing --skip-invalid
        --strict-precision --threads --memory --host-order --truth --quiet --help' -- "$cur") ;;
    esac
    return
  fi
  # Count the words before this one that are not options or their values:
  # the first is DIR, the second (import only) the table.
  local i n=0
  for ((i = 2; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --stars | --seed | --truth | --columns | --id-column | --set | --ra-unit | --mag-missing | --threads | --memory)
        ((i++))
        [[ ${COMP_WORDS[i]} == = ]] && ((i++))
        ;;
      -*) ;;
      *) ((n++)) ;;
    esac
  done
  compopt -o filenames 2>/dev/null
  if ((n == 0)); then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  elif [[ $cmd == import && n -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -F _tav tav
complete -F _tavmake tavmake
