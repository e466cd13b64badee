# bash completion for tavserve: its options, a directory for --catalogue,
# a program for --tav.

_tavserve() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --catalogue)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --tav)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --bind | --port | --max-records | --max-radius | --workers | --timeout | --idle-timeout)
      return
      ;;
  esac
  if [[ $cur == --catalogue=* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -P --catalogue= -d -- "${cur#--catalogue=}")
  else
    mapfile -t COMPREPLY < <(compgen -W '--catalogue --bind --port --max-records --max-radius
      --workers --timeout --idle-timeout --tav --help --version' -- "$cur")
  fi
}
complete -F _tavserve tavserve
