#!/usr/bin/env bats
# Installation: what `cmake --install` puts where, the manual pages, the bash
# and zsh completions as installed, and the Debian package that cpack builds.

load lib/common
bats_require_minimum_version 1.5.0

setup_file() {
  export VERSION
  VERSION=$(sed -n 's/^project(zembo VERSION \([0-9.]*\).*/\1/p' "$E2E_TOP/CMakeLists.txt")
  export PROGRAMS="zembo kestrane"
  export ROOT=$BATS_FILE_TMPDIR/root
  DESTDIR=$ROOT cmake --install "$E2E_BUILD" --prefix /usr >/dev/null
}

# The files that an install below prefix $1 must hold, sorted.
expected_files() {
  local p=$1 zsh_dir=site-functions program
  [ "$p" = /usr ] && zsh_dir=vendor-completions
  {
    for program in $PROGRAMS; do
      echo "$p/bin/$program"
      echo "$p/share/man/man1/$program.1"
      echo "$p/share/bash-completion/completions/$program"
      echo "$p/share/zsh/$zsh_dir/_$program"
    done
    echo "$p/share/doc/zembo/README.md"
    (cd "$E2E_TOP" && find examples/deploy examples/inventory -type f \
      ! -name .gitignore ! -path '*/dist/*' | sed "s|^|$p/share/doc/zembo/|")
  } | sort
}

@test "cmake --install honours the prefix and DESTDIR" {
  for prefix in /usr /usr/local /opt/zembo; do
    dest=$BATS_TEST_TMPDIR/dest$RANDOM
    DESTDIR=$dest cmake --install "$E2E_BUILD" --prefix "$prefix" >/dev/null
    diff <(expected_files "$prefix") <(cd "$dest" && find . -type f | sed 's|^\.||' | sort) ||
      { echo "prefix $prefix"; false; }
    for program in $PROGRAMS; do
      run "$dest$prefix/bin/$program" --version
      [ "$output" = "$program $VERSION" ]
    done
    [ -x "$dest$prefix/share/doc/zembo/examples/deploy/deploy.sh" ]
  done
}

@test "both manual pages render without warnings, with the version and every zembo option" {
  for page in zembo kestrane; do
    # Pages of programs not built here are checked from the build tree.
    file=$ROOT/usr/share/man/man1/$page.1
    [ -f "$file" ] || file=$E2E_BUILD/man/$page.1
    run groff -ww -man -z "$file"
    [ -z "$output" ] || { echo "$page: $output"; false; }
    run --separate-stderr env MANWIDTH=100 man --warnings -l "$file"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ] || { echo "$page: $stderr"; false; }
    rendered=$output
    [ "$page" = zembo ] && zembo_page=$rendered
    [ "$page" = kestrane ] && kestrane_page=$rendered
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES; do
      grep -qx "$section" <<<"$rendered" || { echo "$page lacks $section"; false; }
    done
    grep -q "zembo $VERSION" <<<"$rendered"
  done

  # Every option of zembo's own listing, long and short, is documented.
  options=$(zembo --help 2>&1 | grep -oE -- '(^ +-[A-Za-z],)|--[a-z-]+' | tr -d ' ,')
  [ "$(wc -l <<<"$options")" -ge 20 ]
  for option in $options --help -h; do
    grep -qE -- "(^| )$option([ ,=]|$)" <<<"$zembo_page" || { echo "zembo(1) lacks $option"; false; }
  done
  for option in -v --verbose -V --version -h --help -b --before -d --dir -E --env -C --env-cmd \
    -e --exclude -r --remote-dir -p --port -i --identity ansible_host ansible_user ansible_port \
    ansible_ssh_private_key_file ansible_become ansible_become_pass PARALLEL ANSIBLE_INVENTORY; do
    grep -qE -- "(^|[ /(])$option([ ,=/)]|$)" <<<"$kestrane_page" || { echo "kestrane(1) lacks $option"; false; }
  done
}

@test "every option of both listings starts an entry of its own under OPTIONS" {
  for program in zembo kestrane; do
    entries=$(MANWIDTH=200 man -l "$E2E_TOP/man/$program.1" 2>/dev/null | col -b |
      awk '/^OPTIONS/ {on = 1; next} /^[A-Z]/ {on = 0} on && /^       [^ ]/')
    # The listing of --help: "  -v, --verbose ..." or "      --sudo ...".
    options=$("$program" --help 2>&1 | sed -n '/^Options:/,/^$/p' |
      grep -oE -- '^ +(-[A-Za-z], )?--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+')
    [ "$(wc -l <<<"$options")" -ge 15 ]
    for option in $options; do
      # An entry whose .TP is missing runs into the paragraph above it.
      grep -qE -- "^ {7}(-[A-Za-z], )?$option( |,|=|\$)" <<<"$entries" ||
        { echo "$program(1): $option does not start an entry"; false; }
    done
  done
}

# Checks the installed bash completion of $1 against the cases on standard
# input, one "words|candidates" per line: the words typed, the last one under
# the cursor (a trailing blank makes it empty), and the sorted candidates,
# each followed by a blank. All cases run in one shell, as they would while
# typing.
check_bash_completion() {
  bash --norc -c '
    source "$1"
    fn=$(complete -p "$2" | sed "s/.*-F \([^ ]*\).*/\1/")
    failed=0
    while IFS="|" read -r words want; do
      read -ra COMP_WORDS <<<"$words"
      [[ $words == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$words COMP_POINT=${#words}
      COMPREPLY=()
      "$fn"
      got=$( ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | sort -u | tr "\n" " ")
      [ "$got" = "$want" ] || { echo "words: [$words] want: [$want] got: [$got]"; failed=1; }
    done
    exit $failed' _ "$ROOT/usr/share/bash-completion/completions/$1" "$1"
}

@test "zembo's bash completion: options before the host, paths for --dir, --identity and --ssh-config, then script or command" {
  cd "$(e2e_scratch)"
  mkdir site sub
  touch key.pem run.sh
  check_bash_completion zembo <<'EOF'
zembo --di|--dir 
zembo --no-|--no-accept-new-ssh-keys --no-quantum-warn 
zembo -kv --su|--sudo --sudo-flag --sudo-user 
zembo --ssh|--ssh-config --ssh-option 
zembo --ssh-config k|key.pem 
zembo --dir |site sub 
zembo -d s|site sub 
zembo --dir = s|site sub 
zembo -i k|key.pem 
zembo --identity = |key.pem run.sh site sub 
zembo -p 22 local|localhost 
zembo web1 |-- key.pem run.sh site sub 
zembo web1 --|-- 
zembo web1 ./run.sh --|
zembo web1 -- unam|uname 
zembo -- web1 unam|uname 
zembo --dir site web1 unam|uname 
zembo --dir site web1 uname r|run.sh 
EOF
}

@test "kestrane's bash completion: own options before the rest, zembo options, inventory names, command after --" {
  cd "$(e2e_scratch)"
  mkdir site
  touch run.sh
  export ANSIBLE_INVENTORY=$E2E_TOP/examples/inventory/hosts.yml
  check_bash_completion kestrane <<'EOF'
kestrane --ver|--verbose --version 
kestrane all --ver|--verbose 
kestrane -V|-V 
kestrane all -V|
kestrane --summary --pro|--progress 
kestrane --tru|--trust-inventory-commands 
kestrane --jobs 4 -v --li|--live 
kestrane --report r|run.sh 
kestrane -d s|site 
kestrane w|web web1 web2 
kestrane --dry-run -e site p|prod 
kestrane all ru|run.sh 
kestrane all -- unam|uname 
kestrane all -- uname r|run.sh 
EOF
}

# Runs zsh's completion of the command line $1 in a pseudo-terminal, with the
# installed completion functions; prints the candidates, sorted.
zsh_complete() {
  local script=$BATS_FILE_TMPDIR/complete.zsh
  [ -f "$script" ] || cat >"$script" <<'EOF'
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1=''; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
# Every match is printed between markers, and the end of the completion too.
# The markers are written as two joined halves, so the echoed input never
# looks like them.
zpty -w z 'compadd() { local -a m; builtin compadd -O m "$@"; (( $#m )) && print -rl -- "<M>"${^m}"</M>"; builtin compadd "$@"; }'
zpty -w z "zstyle ':completion:*' menu no; unsetopt beep; comppostfuncs=(_done); _done() { print '<DO''NE>'; }; print '<REA''DY>'"
local line out=''
while zpty -r z line; do [[ $line == *'<READY>'* ]] && break; done
zpty -w -n z "$2"$'\t'
while zpty -r z line; do
  out+=${line//$'\r'/}
  [[ $line == *'<DONE>'* ]] && break
done
zpty -d z
print -rl -- ${(M)${(s:</M>:)out}:#*<M>*} | sed 's/.*<M>//'
EOF
  timeout 20 zsh -f "$script" "$ROOT/usr/share/zsh/vendor-completions" "$1" | sed "/^$/d" | sort -u | tr "\n" " "
}

@test "zsh completions load and answer like the bash ones" {
  for program in $PROGRAMS; do
    zsh -n "$ROOT/usr/share/zsh/vendor-completions/_$program"
    head -n1 "$ROOT/usr/share/zsh/vendor-completions/_$program" | grep -qx "#compdef $program"
  done
  cd "$(e2e_scratch)"
  mkdir site
  touch key.pem
  export ANSIBLE_INVENTORY=$E2E_TOP/examples/inventory/hosts.yml
  cases='zembo --no-q|--no-quantum-warn 
zembo --dir |site 
zembo -i k|key.pem 
zembo web1 |-- key.pem site 
zembo -- web1 unam|uname 
zembo --dir site web1 unam|uname '
  cases+='
kestrane --vers|--version 
kestrane -n w|web web1 web2 
kestrane all -- unam|uname '
  while IFS='|' read -r line want; do
    got=$(zsh_complete "$line")
    [ "$got" = "$want" ] || { echo "line: [$line] want: [$want] got: [$got]"; false; }
  done <<<"$cases"
}

@test "cpack builds a Debian package with the programs, their library dependencies and the recommends" {
  out=$BATS_FILE_TMPDIR/package
  cpack -G DEB -B "$out" --config "$E2E_BUILD/CPackConfig.cmake" >/dev/null
  deb=$out/zembo_${VERSION}_$(dpkg --print-architecture).deb
  [ -f "$deb" ]
  [ "$(dpkg-deb -f "$deb" Package)" = zembo ]
  [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ]
  [ "$(dpkg-deb -f "$deb" Section)" = admin ]
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "zembo developers" ]
  [ "$(dpkg-deb -f "$deb" Recommends)" = "ansible-core, parallel, sudo" ]
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" == "openssh-client, tar, "* ]]

  # The packaged files are those of an install below /usr.
  diff <(expected_files /usr) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||' | sort)

  # Every shared library the programs load comes from a package in Depends,
  # so that apt-get pulls it in on a machine without the build's libraries.
  dpkg-deb -x "$deb" "$BATS_TEST_TMPDIR/x"
  for program in $PROGRAMS; do
    "$BATS_TEST_TMPDIR/x/usr/bin/$program" --version
    for lib in $(ldd "$BATS_TEST_TMPDIR/x/usr/bin/$program" | awk '$3 ~ /^\// {print $3}'); do
      owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null || dpkg -S "$lib") || { echo "no package owns $lib"; false; }
      owner=${owner%%:*}
      [[ ", $depends" == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
        { echo "$program needs $lib of $owner, not in Depends: $depends"; false; }
    done
  done
}
