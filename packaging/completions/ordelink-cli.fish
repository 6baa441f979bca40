# fish completion for ordelink-cli

function __ordelink_cli_ports
    printf '%s\n' com1 com2 com3 com4 com5 com6 com7 com8 com9
    for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/* /dev/serial/by-path/*
        test -e $dev; and echo $dev
    end
end

function __ordelink_cli_files
    set -l token (commandline -ct)
    for name in $token*
        if test -d $name
            echo $name/
        else if string match -qir '\.(mz|mot|s19|s28|s37|srec|sx)$' -- $name
            echo $name
        end
    end
end

complete -c ordelink-cli -f -a '(__ordelink_cli_files)'
complete -c ordelink-cli -s p -l port -x -a '(__ordelink_cli_ports)' -d 'only this port'
complete -c ordelink-cli -s r -l rate -x -a '19200 38400 57600 115200' -d 'highest transfer rate'
complete -c ordelink-cli -s d -l debug -d 'debug lines on standard error'
complete -c ordelink-cli -l scan-seconds -x -d 'keep looking for the instrument up to N seconds'
complete -c ordelink-cli -s q -l quiet -d 'only the final message'
complete -c ordelink-cli -l check -d 'check the file as before an erase'
complete -c ordelink-cli -l all -d 'update every instrument switched on'
complete -c ordelink-cli -l count -x -d 'with --all: end after N updates'
complete -c ordelink-cli -l repeat -d 'with --all: a station, until Ctrl-C'
complete -c ordelink-cli -l quiet-time -x -d 'with --repeat: the quiet after an update (ms)'
complete -c ordelink-cli -l label -x -a 'ask optional' -d "with --all: each unit's label from standard input"
complete -c ordelink-cli -l check-port-after -x -d 'with --all: failures in a row before "check this port"'
complete -c ordelink-cli -l report -r -F -d 'append one JSON line per update'
complete -c ordelink-cli -l json -d 'progress and results as JSON lines'
complete -c ordelink-cli -l log -r -F -d 'append every debug line to a file'
complete -c ordelink-cli -s h -l help -d 'print the usage'
complete -c ordelink-cli -l version -d 'print the version'
