# bash completion for tavchart.
# Installed under the program's name, so that bash-completion finds it; it
# needs none of bash-completion's helpers.

_tavchart() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local opts='--center --radius --size --labels --mags --grid --no-grid --limit --flip
    --output --png --format --split --title --help --version'
  COMPREPLY=()
  case $prev in
    --format)
      mapfile -t COMPREPLY < <(compgen -W 'svg png' -- "$cur")
      return
      ;;
    --output | -o | --png | --split)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --center | --radius | --size | --labels | --limit | --title)
      # Positions, radii, counts and words: nothing to offer.
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
    return
  fi
  # The table tav printed.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _tavchart tavchart
