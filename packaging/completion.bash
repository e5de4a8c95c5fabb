# Bash completion of regulate, shapematch and program: their options as
# --help lists them, the profiles of --generate, and files. Installed once
# per filter name, so that bash-completion loads it on first use.
_cable_filters() {
  local cmd=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  # --option=value comes as one word, or as three where '=' breaks words.
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*} cur=${cur#*=}
  elif [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]:-}
  fi
  local help
  help=$("$cmd" --help 2>/dev/null)
  case $prev in
    --generate)
      COMPREPLY=($(compgen -W "$(sed -n '/PROFILE is one of:/,/--help/s/^        \([a-z][a-z]*\) .*/\1/p' \
        <<<"$help")" -- "$cur"))
      return ;;
    --check | --save-case)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    -j | --jobs | --seed | --cases | --cities | --companies | --cables | --requests | \
      --segments | --span | --pairs)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(grep -o -- '--[a-z][a-z-]*=\{0,1\}' <<<"$help" | sort -u)" -- "$cur"))
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _cable_filters regulate shapematch program
