# bash completion for tavserve: its options and a directory for --catalogue.

_tavserve() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --catalogue | --work-dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --bind | --port | --max-records | --max-radius | --workers | --timeout | --cache | \
      --idle-timeout | --head-timeout | --max-connections | --per-address | --public-url | \
      --body-timeout | --max-body | --heavy-workers | --queue | --queue-wait | --work-max | \
      --max-upload | --max-upload-rows | --job-lifetime | --max-jobs | --job-workers | --job-timeout)
      return
      ;;
  esac
  if [[ $cur == --catalogue=* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -P --catalogue= -d -- "${cur#--catalogue=}")
  else
    mapfile -t COMPREPLY < <(compgen -W '--catalogue --bind --port --max-records --max-radius
      --workers --timeout --cache --idle-timeout --head-timeout --max-connections
      --per-address --public-url --body-timeout --max-body --heavy-workers --queue
      --queue-wait --work-dir --work-max --max-upload --max-upload-rows --job-lifetime
      --max-jobs --job-workers --job-timeout --help --version' -- "$cur")
  fi
}
complete -F _tavserve tavserve
