# bash completion for tavmatch: its options, the values of the ones that
# take a choice, directories for --catalogue and files for the tables.

_tavmatch() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  local formats='csv tsv votable fits'
  case $prev in
    --to)
      mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur")
      return
      ;;
    --from)
      mapfile -t COMPREPLY < <(compgen -W "$formats ecsv" -- "$cur")
      return
      ;;
    --join)
      mapfile -t COMPREPLY < <(compgen -W 'matched all' -- "$cur")
      return
      ;;
    --radius)
      mapfile -t COMPREPLY < <(compgen -W '1arcsec 2arcsec 5arcsec 1arcmin' -- "$cur")
      return
      ;;
    --catalogue)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --ra | --dec | --mag | --threads | --cache)
      return
      ;;
  esac
  case $cur in
    --to=* | --from=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$formats" -- "${cur#*=}")
      ;;
    --join=*)
      mapfile -t COMPREPLY < <(compgen -P --join= -W 'matched all' -- "${cur#--join=}")
      ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W '--radius --best --all --ra --dec --mag --join
        --threads --cache --catalogue --from --to --quiet --help --version' -- "$cur")
      ;;
    *)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
}
complete -F _tavmatch tavmatch
