# A text field to type into; its contents are written to the file named by the first
# argument whenever they change, as UTF-8. F5 empties it.
wm title . "typing target"
wm geometry . 400x120+700+40
text .text -width 40 -height 4 -font {DejaVuSans 14}
pack .text -fill both -expand 1
focus -force .text
bind .text <F5> {.text delete 1.0 end; break}
set out [lindex $argv 0]
set shown ""
proc dump {} {
    global out shown
    set now [.text get 1.0 end-1c]
    if {$now ne $shown} {
        set shown $now
        set file [open $out.new w]
        fconfigure $file -encoding utf-8
        puts -nonewline $file $now
        close $file
        file rename -force $out.new $out
    }
    after 20 dump
}
dump
