# bash completion for kestrane. Installed as bash-completion/completions/kestrane.
# Host and group names come from `ansible-inventory --list` when Ansible is
# installed; zembo options and their values are completed as for zembo.

_kestrane_own_options="-v --verbose -V --version -h --help --summary --report --retry
  --jobs --live --progress --workers --trust-inventory-commands --canary --batch --max-fail
  --gather --output-dir --junit --all-or-nothing --json"
_kestrane_zembo_options="-b --before --before-only -d --dir -n --dry-run -E --env
  -C --env-cmd -e --exclude -i --identity -k --keep --no-accept-new-ssh-keys
  --no-quantum-warn --one-connection -p --port -r --remote-dir --ssh-config --ssh-option --strict --sudo --sudo-flag
  --sudo-user --connect-timeout --timeout"

# Adds the words of "compgen $@" to COMPREPLY, one per line.
_kestrane_add() {
  local word
  while IFS= read -r word; do
    COMPREPLY+=("$word")
  done < <(compgen "$@")
}

# The words that stand first, before every other argument: kestrane's own
# options, and the values of those that take one.
_kestrane_own_end() {
  local i=1
  while ((i < COMP_CWORD)); do
    case ${COMP_WORDS[i]} in
      -v | --verbose | -V | --version | -h | --help | --summary | --live | --progress | \
        --trust-inventory-commands | --gather | --all-or-nothing | --json) ((i++)) ;;
      --report | --retry | --jobs | --workers | --canary | --batch | --max-fail | --output-dir | \
        --junit) ((i += 2)) ;;
      *) break ;;
    esac
  done
  echo "$i"
}

# The zembo options that take their value in the next word.
_kestrane_takes_value() {
  case $1 in
    -b | --before | -d | --dir | -E | --env | -C | --env-cmd | -e | --exclude | \
      -i | --identity | -p | --port | -r | --remote-dir | --ssh-config | --ssh-option | --sudo-flag | \
      --sudo-user | --connect-timeout | --timeout) return 0 ;;
  esac
  return 1
}

# Sets _kestrane_inventory_cache to the host and group names of the
# inventory, one per line. Asking Ansible takes a moment, so the answer is
# kept for a minute per inventory and directory; call it outside a subshell
# for that.
_kestrane_inventory_names() {
  if ! command -v ansible-inventory >/dev/null 2>&1 || ! command -v python3 >/dev/null 2>&1; then
    _kestrane_inventory_cache=
    return 0
  fi
  local key="${ANSIBLE_INVENTORY-}|${ANSIBLE_CONFIG-}|$PWD"
  if [[ $key != "${_kestrane_inventory_key-}" ]] ||
    ((SECONDS - ${_kestrane_inventory_time:-0} > 60)); then
    _kestrane_inventory_cache=$(ansible-inventory --list 2>/dev/null | python3 -c '
import json, sys
inventory = json.load(sys.stdin)
names = set(inventory.get("_meta", {}).get("hostvars", {}))
for group, members in inventory.items():
    if group != "_meta":
        names.add(group)
        if isinstance(members, dict):
            names.update(members.get("hosts", []))
print("\n".join(sorted(names)))
' 2>/dev/null)
    _kestrane_inventory_key=$key
    _kestrane_inventory_time=$SECONDS
  fi
}

# Completes the value of zembo option $1 with the current word $2.
_kestrane_complete_value() {
  case $1 in
    -d | --dir)
      compopt -o filenames 2>/dev/null
      _kestrane_add -d -- "$2"
      ;;
    -i | --identity | --ssh-config)
      compopt -o filenames 2>/dev/null
      _kestrane_add -f -- "$2"
      ;;
    -b | --before | -C | --env-cmd) _kestrane_add -c -- "$2" ;;
  esac
}

_kestrane() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i word separator=0 after_separator=0 own_end
  own_end=$(_kestrane_own_end)

  if ((COMP_CWORD <= own_end)); then
    case $prev in
      --report | --retry | --workers | --junit)
        compopt -o filenames 2>/dev/null
        _kestrane_add -f -- "$cur"
        return
        ;;
      --output-dir)
        compopt -o filenames 2>/dev/null
        _kestrane_add -d -- "$cur"
        return
        ;;
      --jobs | --canary | --batch | --max-fail) return ;;
    esac
  fi

  # Everything after the first "--" is the command; before it, dash words and
  # the values of value-taking options go to zembo.
  for ((i = own_end; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((separator)); then
      ((after_separator++))
    elif [[ $word == -- ]]; then
      separator=1
    elif [[ $word == -* ]] && _kestrane_takes_value "$word"; then
      ((i++))
    fi
  done

  if ((separator)); then
    if ((after_separator == 0)); then
      _kestrane_add -c -- "$cur"
    else
      compopt -o filenames 2>/dev/null
      _kestrane_add -f -- "$cur"
    fi
    return
  fi

  if ((COMP_CWORD > 1)) && _kestrane_takes_value "$prev"; then
    _kestrane_complete_value "$prev" "$cur"
    return
  fi
  # "--dir=x" arrives as "--dir" "=" "x" when "=" breaks words.
  if [[ $cur == = ]]; then
    _kestrane_complete_value "$prev" ""
    return
  fi
  if [[ $prev == = ]] && ((COMP_CWORD >= 3)); then
    _kestrane_complete_value "${COMP_WORDS[COMP_CWORD - 2]}" "$cur"
    return
  fi
  if [[ $cur == -*=* ]]; then
    _kestrane_complete_value "${cur%%=*}" "${cur#*=}"
    return
  fi
  if [[ $cur == -* ]]; then
    # kestrane's own options count only before every other word; later a -v
    # is zembo's.
    if ((COMP_CWORD <= own_end)); then
      _kestrane_add -W "$_kestrane_own_options $_kestrane_zembo_options --" -- "$cur"
    else
      _kestrane_add -W "$_kestrane_zembo_options -v --verbose --" -- "$cur"
    fi
    return
  fi

  # A host specifier or the script path.
  _kestrane_inventory_names
  _kestrane_add -W "${_kestrane_inventory_cache-}" -- "$cur"
  compopt -o filenames 2>/dev/null
  _kestrane_add -f -- "$cur"
}

complete -F _kestrane kestrane
