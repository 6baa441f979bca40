# bash completion for ordelink-cli
_ordelink_cli()
{
    # shellcheck disable=SC2034  # words and cword: set by _init_completion
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
    fi
    case $prev in
        -p|--port)
            local ports=(com1 com2 com3 com4 com5 com6 com7 com8 com9)
            local dev
            for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/* /dev/serial/by-path/*; do
                [ -e "$dev" ] && ports+=("$dev")
            done
            mapfile -t COMPREPLY < <(compgen -W "${ports[*]}" -- "$cur")
            return ;;
        -r|--rate)
            mapfile -t COMPREPLY < <(compgen -W "19200 38400 57600 115200" -- "$cur")
            return ;;
        --report|--log)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --label)
            mapfile -t COMPREPLY < <(compgen -W "ask optional" -- "$cur")
            return ;;
        --scan-seconds|--count|--quiet-time|--check-port-after)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-p --port -r --rate -d --debug --scan-seconds -q --quiet --check
            --all --count --repeat --quiet-time --label --check-port-after --report --json --log -h --help
            --version" -- "$cur")
        return
    fi
    # Update files in any letter case, and folders to go on into.
    local IFS=$'\n' reply=() name
    for name in $(compgen -f -- "$cur"); do
        if [ -d "$name" ]; then
            reply+=("$name/")
        else
            case ${name,,} in
                *.mz|*.mot|*.s19|*.s28|*.s37|*.srec|*.sx) reply+=("$name") ;;
            esac
        fi
    done
    COMPREPLY=("${reply[@]}")
    compopt -o nospace -o filenames 2>/dev/null
} &&
complete -F _ordelink_cli ordelink-cli
