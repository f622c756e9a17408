# A Tk text widget to type into, driven from standard input:
#   get    prints "text" and the content as hexadecimal code points
#   clear  empties it            focus  takes the keyboard focus again
#   watch  from now on prints "changed MICROSECONDS CODEPOINTS" on every change, and
#          "drawn MICROSECONDS CODEPOINTS" once Tk has drawn it: the redisplay is an
#          idle handler queued with the change, so an idle handler queued now runs after it
#   pressed  prints "pressed" and the key symbols of the key presses the widget got
#          since the last "pressed" (or "clear")
wm title . "tomerin-target"
text .t -width 60 -height 8 -font {Helvetica 14}
pack .t
fconfigure stdout -encoding utf-8
set watching 0

proc content {} {
    set out {}
    foreach c [split [.t get 1.0 "end - 1c"] ""] {
        lappend out [format %04X [scan $c %c]]
    }
    return [join $out " "]
}

proc changed {} {
    global watching
    if {$watching && [.t edit modified]} {
        puts "changed [clock microseconds] [content]"
        flush stdout
        after cancel drawn
        after idle drawn
    }
    .t edit modified 0
}
bind .t <<Modified>> changed
set pressed {}
bind .t <KeyPress> {+lappend ::pressed %K}

proc drawn {} {
    puts "drawn [clock microseconds] [content]"
    flush stdout
}

proc command {} {
    global watching
    if {[gets stdin line] < 0} { exit }
    switch -- $line {
        get { puts "text [content]" }
        clear { .t delete 1.0 end; .t edit modified 0; set ::pressed {}; puts ok }
        pressed { puts [string trimright "pressed $::pressed"]; set ::pressed {} }
        focus { focus -force .t; puts ok }
        watch { set watching 1; puts ok }
    }
    flush stdout
}
fileevent stdin readable command
focus -force .t
update
puts ready
flush stdout
