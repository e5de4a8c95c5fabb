# Bash completion of regulate, shapematch and program: their options as
# --help lists them, the profiles and knobs of --generate as
# --list-profiles lists them, and files. Installed once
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
  local help listed
  help=$("$cmd" --help 2>/dev/null)
  listed=$("$cmd" --list-profiles 2>/dev/null)
  case $prev in
    --generate)
      COMPREPLY=($(compgen -W "$(awk -F '\t' '$1 == "profile" { print $2 }' <<<"$listed")" \
        -- "$cur"))
      return ;;
    --check | --save-case | --draw)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --keep)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    --stress)
      COMPREPLY=($(compgen -c -- "$cur"))
      return ;;
    -j | --jobs | --seed | --cases | --runs | --time | --time-limit)
      return ;;
  esac
  # A knob's value is a number: nothing to offer.
  if [[ $prev == --?* ]] && awk -F '\t' -v k="${prev#--}" \
    '$1 == "knob" && $2 == k { found = 1 } END { exit !found }' <<<"$listed"; then
    return
  fi
  if [[ $cur == -* ]]; then
    # The options that begin a line of --help, not those named in its text.
    COMPREPLY=($(compgen -W "$(grep -oE -- '^ +(-[a-zA-Z], )?--[a-z][a-z-]*=?' <<<"$help" |
      grep -oE -- '--[a-z][a-z-]*=?' | sort -u)" -- "$cur"))
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _cable_filters regulate shapematch program
