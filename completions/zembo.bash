# bash completion for zembo. Installed as bash-completion/completions/zembo;
# works with or without the bash-completion package (host names come from
# its _known_hosts_real when that is loaded).

# Options that take a value in the next word, and the switches.
_zembo_value_options="-b --before -d --dir -E --env -C --env-cmd -e --exclude
  -i --identity -p --port -r --remote-dir --ssh-config --ssh-option --sudo-flag --sudo-user
  --connect-timeout --timeout"
_zembo_switches="--before-only -n --dry-run -k --keep --no-accept-new-ssh-keys
  --no-quantum-warn --one-connection --strict --sudo -v --verbose -V --version -h --help"

# Adds the words of "compgen $@" to COMPREPLY, one per line, so that file
# names with blanks stay whole.
_zembo_add() {
  local word
  while IFS= read -r word; do
    COMPREPLY+=("$word")
  done < <(compgen "$@")
}

# Completes the value of option $1 with the current word $2.
_zembo_complete_value() {
  case $1 in
    -d | --dir)
      compopt -o filenames 2>/dev/null
      _zembo_add -d -- "$2"
      ;;
    -i | --identity | --ssh-config)
      compopt -o filenames 2>/dev/null
      _zembo_add -f -- "$2"
      ;;
    -b | --before | -C | --env-cmd) _zembo_add -c -- "$2" ;;
  esac
}

_zembo_complete_host() {
  if declare -F _known_hosts_real >/dev/null; then
    _known_hosts_real -a -- "$1"
  fi
  _zembo_add -W "localhost" -- "$1"
}

# True when $1 is an option that takes its value in the next word.
_zembo_takes_value() {
  case $1 in
    -b | --before | -d | --dir | -E | --env | -C | --env-cmd | -e | --exclude | \
      -i | --identity | -p | --port | -r | --remote-dir | --ssh-config | --connect-timeout | \
      --timeout) return 0 ;;
  esac
  return 1
}

_zembo() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i word host_seen=0 options_ended=0 command_mode=0 command_words=0

  # Walk the words before the current one the way zembo's parser does:
  # options until the first positional, the host; "--" before the host ends
  # the options; after the host comes the script or the command. --dir, or
  # a "--" before or right after the host, means a command follows.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((!host_seen)) && ((!options_ended)) && [[ $word == -* ]]; then
      case $word in
        --) options_ended=1 command_mode=1 ;;
        --dir=?* | -d=?* | -d?*) command_mode=1 ;;
        *)
          # "--dir=x" arrives as "--dir" "=" "x" when "=" breaks words.
          if [[ ${COMP_WORDS[i + 1]} == = ]] && ((i + 1 < COMP_CWORD)); then
            [[ $word == --dir || $word == -d ]] && [[ -n ${COMP_WORDS[i + 2]} ]] && command_mode=1
            ((i += 2))
          elif _zembo_takes_value "$word"; then
            [[ $word == --dir || $word == -d ]] && [[ -n ${COMP_WORDS[i + 1]} ]] && command_mode=1
            ((i++))
          fi
          ;;
      esac
    elif ((!host_seen)); then
      host_seen=1
    elif ((command_words == 0)) && [[ $word == -- ]]; then
      command_mode=1
    else
      ((command_words++))
    fi
  done

  if ((!host_seen)); then
    if ((!options_ended)); then
      if [[ $cur == = ]]; then
        _zembo_complete_value "$prev" ""
        return
      fi
      if [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        _zembo_complete_value "${COMP_WORDS[COMP_CWORD - 2]}" "$cur"
        return
      fi
      if [[ $cur == -*=* ]]; then
        _zembo_complete_value "${cur%%=*}" "${cur#*=}"
        return
      fi
      if ((COMP_CWORD > 1)) && _zembo_takes_value "$prev"; then
        _zembo_complete_value "$prev" "$cur"
        return
      fi
      if [[ $cur == -* ]]; then
        _zembo_add -W "$_zembo_value_options $_zembo_switches" -- "$cur"
        return
      fi
    fi
    _zembo_complete_host "$cur"
    return
  fi

  if ((command_words == 0)) && ((command_mode)); then
    _zembo_add -c -- "$cur"
    return
  fi
  compopt -o filenames 2>/dev/null
  _zembo_add -f -- "$cur"
  # Right after the host, "--" switches to the command form.
  if ((command_words == 0)) && [[ -z $cur || $cur == -* ]]; then
    _zembo_add -W "--" -- "$cur"
  fi
}

complete -F _zembo zembo
