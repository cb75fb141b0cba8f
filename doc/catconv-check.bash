# bash completion for catconv-check: its options, the values they take, and file names.
_catconv_check() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local codes="skipped header text-line spanning merged incomplete nothing-converted second-event
        inherited trailing-text asterisks inf calendar latitude rounding precision sign-exponent
        fraction decimal-year year-off rounded-year depth known-format"
    case $cur in
    --fail-on=*)
        mapfile -t COMPREPLY < <(compgen -P --fail-on= -W "error warning" -- "${cur#--fail-on=}")
        return ;;
    --color=*)
        mapfile -t COMPREPLY < <(compgen -P --color= -W "auto always never" -- "${cur#--color=}")
        return ;;
    --ignore=*)
        # A comma-separated list: complete its last code.
        local list=${cur#--ignore=} done=
        [[ $list == *,* ]] && done=${list%,*},
        mapfile -t COMPREPLY < <(compgen -P "--ignore=$done" -W "$codes" -- "${list##*,}")
        return ;;
    --against=*)
        mapfile -t COMPREPLY < <(compgen -P --against= -f -- "${cur#--against=}")
        return ;;
    --report=*)
        mapfile -t COMPREPLY < <(compgen -P --report= -f -- "${cur#--report=}")
        return ;;
    -*)
        mapfile -t COMPREPLY < <(compgen -W "-q --quiet --json --all --statistics --fail-on= --ignore=
            --source --no-source --color= --map --against= --report= --help --version --" -- "$cur")
        # An option that takes a value goes on without a blank.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return ;;
    esac
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _catconv_check catconv-check
