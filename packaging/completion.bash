# Bash completion of @PROGRAM_NAMES@: their options, the profiles of
# --generate (a comma list of them) and its knobs, and what each option
# takes, all as --list-profiles lists them, and files. Installed once per
# filter name, so that bash-completion loads it on first use.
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
  local listed value
  listed=$("$cmd" --list-profiles 2>/dev/null)
  # What the previous word takes: a knob takes a number, and a number of
  # seconds is no word to complete either.
  [[ $prev == -j ]] && prev=--jobs
  value=$(awk -F '\t' -v o="${prev#--}" '
    $1 == "option" && $2 == o { print $3; exit }
    $1 == "knob" && $2 == o { print "N"; exit }' <<<"$listed")
  [[ $prev == --?* ]] || value=
  case $value in
    PROFILE)
      # A list: the names before the last comma stay as they are.
      local before=
      if [[ $cur == *,* ]]; then
        before="${cur%,*},"
        cur=${cur##*,}
      fi
      COMPREPLY=($(compgen -P "$before" \
        -W "$(awk -F '\t' '$1 == "profile" { print $2 }' <<<"$listed")" -- "$cur"))
      return ;;
    FILE)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    DIR)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    COMMAND)
      COMPREPLY=($(compgen -c -- "$cur"))
      return ;;
    N | SECONDS)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(awk -F '\t' '
      $1 == "option" { print "--" $2 ($3 == "-" ? "" : "=") }
      $1 == "knob" { print "--" $2 "=" }' <<<"$listed")" -- "$cur"))
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _cable_filters @PROGRAM_NAMES@
