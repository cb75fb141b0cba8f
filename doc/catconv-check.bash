# bash completion for catconv-check: its options, the values they take, and file names.
#
# Bash splits the words of a command line at the characters of COMP_WORDBREAKS, '=' among them:
# "--fail-on=e" comes as the words "--fail-on", "=" and "e", and what readline replaces is the
# part after the '='. Where '=' is no word break, it comes whole, and so is replaced.
_catconv_check() {
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]} prev=
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
    local codes="skipped header text-line spanning merged incomplete nothing-converted second-event
        inherited trailing-text asterisks inf calendar latitude rounding precision sign-exponent
        fraction decimal-year year-off rounded-year depth known-format"
    # The option whose value is being completed, that value so far, and what the replies start
    # with (the option and its '=' when they are one word).
    local option= value= prefix=
    if [[ $cur == = && $prev == --* ]]; then
        option=$prev                                # --fail-on=<TAB>
    elif [[ $prev == = ]] && ((cword >= 2)) && [[ ${COMP_WORDS[cword - 2]} == --* ]]; then
        option=${COMP_WORDS[cword - 2]} value=$cur  # --fail-on=e<TAB>
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}=
    elif [[ $prev == --* ]]; then
        option=$prev value=$cur                     # --fail-on e<TAB>
    fi
    local done=
    case $option in
    --fail-on)
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "error warning" -- "$value")
        return ;;
    --color)
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "auto always never" -- "$value")
        return ;;
    --explain)
        # The findings' codes, and those of --against.
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "$codes differs missing-lines stale-tail no-line-feed" \
            -- "$value")
        return ;;
    --ignore)
        # A comma-separated list: complete its last code.
        [[ $value == *,* ]] && done=${value%,*},
        mapfile -t COMPREPLY < <(compgen -P "$prefix$done" -W "$codes" -- "${value##*,}")
        return ;;
    --against | --report)
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -f -- "$value")
        compopt -o filenames 2>/dev/null
        return ;;
    esac
    case $cur in
    -*)
        mapfile -t COMPREPLY < <(compgen -W "-q --quiet --json --all --statistics --fail-on= --ignore=
            --source --no-source --color= --map --against= --report= --explain= --help --version --" -- "$cur")
        # An option that takes a value goes on without a blank.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return ;;
    esac
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _catconv_check catconv-check
