# bash completion for tavconv.  After "--" the words are a search to run:
# the command name, then what that command's own completion offers.

_tavconv() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      if ((COMP_CWORD == i + 1)); then
        mapfile -t COMPREPLY < <(compgen -c -- "$cur" | sort -u)
      elif declare -F _command_offset >/dev/null; then
        _command_offset $((i + 1))  # bash-completion's: complete the command
      fi
      return
    fi
  done
  case $prev in
    --to)
      mapfile -t COMPREPLY < <(compgen -W 'csv tsv votable' -- "$cur")
      return
      ;;
    --radius | --limit)
      return
      ;;
  esac
  if [[ $cur == --to=* ]]; then
    mapfile -t COMPREPLY < <(compgen -P --to= -W 'csv tsv votable' -- "${cur#--to=}")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--to --radius --limit --help --version --' -- "$cur")
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _tavconv tavconv
