# bash completion for catconv-import: its options, the values they take, and file names.
_catconv_import() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local names="time date year month day hour minute second decimal_year latitude longitude depth
        magnitude"
    case $cur in
    --format=*)
        mapfile -t COMPREPLY < <(compgen -P --format= -W "auto csv fdsn-text quakeml columns fixed" \
            -- "${cur#--format=}")
        return ;;
    --columns=*|--fixed=*)
        # A comma-separated list of NAME=...: complete the name of its last item.
        local option=${cur%%=*}= list=${cur#*=} done=
        [[ $list == *,* ]] && done=${list%,*},
        [[ ${list##*,} == *=* ]] && return
        mapfile -t COMPREPLY < <(compgen -P "$option$done" -S = -W "$names" -- "${list##*,}")
        compopt -o nospace 2>/dev/null
        return ;;
    --missing=*)
        mapfile -t COMPREPLY < <(compgen -P --missing= -W "reject" -- "${cur#--missing=}")
        return ;;
    --century=*|--magnitude=*)
        return ;;
    -*)
        mapfile -t COMPREPLY < <(compgen -W "-q --quiet --format= --columns= --fixed= --century=
            --magnitude= --missing= --help --version --" -- "$cur")
        # An option that takes a value goes on without a blank.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return ;;
    esac
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _catconv_import catconv-import
