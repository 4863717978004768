# fish completion for trevask

# The lines that `trevask -monitors` or `trevask -windows` (the switch in
# $argv[1]) writes, without their carriage returns, from the program being
# completed, as typed, so that a build's own program lists its own display.
# Prints nothing unless the listing succeeds within two seconds: a display
# that does not answer must not hold up the prompt, and the program itself
# would wait ten seconds for one.
function __trevask_listing
    set -l program (commandline -opc)[1]
    set -l listing (timeout 2 $program $argv[1] 2>/dev/null </dev/null)
    or return
    string replace -r '\r$' '' -- $listing
end

# A monitor by its number or its name, each with the rest of its line.
function __trevask_monitors
    for line in (__trevask_listing -monitors)
        set -l fields (string split ' ' -- $line)
        test (count $fields) -ge 3; or continue
        set -l primary
        test "$fields[5]" = primary; and set primary ' (primary)'
        printf '%s\t%s\n' $fields[1] "$fields[2] $fields[3]$primary" $fields[2] "monitor $fields[1], $fields[3]"
    end
end

# The focused window can be taken where the windows cannot be listed
# (GNOME), so it is offered whatever the listing says.
function __trevask_windows
    printf '%s\t%s\n' active 'the window with the keyboard focus'
    for line in (__trevask_listing -windows)
        string replace -r '^(\S+) ' '$1\t' -- $line
    end
end

# The first argument is always the file: a switch there would be taken for
# its name, so only what stands in place of one is offered.
function __trevask_first
    test (count (commandline -opc)) -eq 1
end

# A listing is the one argument; anything after it would make it a file.
function __trevask_after_file
    set -l words (commandline -opc)
    test (count $words) -ge 2; and not contains -- $words[2] -monitors -windows
end

complete -c trevask -f
complete -c trevask -n __trevask_first -F
complete -c trevask -n __trevask_first -a - -d 'write the picture to standard output'
complete -c trevask -n __trevask_first -o monitors -d 'list the monitors'
complete -c trevask -n __trevask_first -o windows -d 'list the windows'

complete -c trevask -n __trevask_after_file -o quality -x -d 'JPEG quality from 1 to 100 (75 if not given)'
complete -c trevask -n __trevask_after_file -o adddate -d 'put the date and time into the file name'
complete -c trevask -n __trevask_after_file -o monitor -x -a '(__trevask_monitors)' -d 'one monitor instead of the primary'
complete -c trevask -n __trevask_after_file -o all -d 'every monitor in one picture'
complete -c trevask -n __trevask_after_file -o region -x -d 'a rectangle of the whole desktop (WIDTHxHEIGHT+X+Y)'
complete -c trevask -n __trevask_after_file -o window -x -a '(__trevask_windows)' -d 'one window'
complete -c trevask -n __trevask_after_file -o pointer -d 'draw the mouse pointer into the picture'
complete -c trevask -n __trevask_after_file -o delay -x -d 'wait that many seconds before the capture'
