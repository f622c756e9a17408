# The main window's widgets as a bare wish script, for comparison: the same menu,
# frames, texts, fonts and radio buttons, the picture cut down to 75 x 75 by Tk alone.
set data [lindex $argv 0]
wm withdraw .
wm title . Tomerin
wm resizable . 0 0
set original [image create photo -file [file join $data icono.png]]
set icon [image create photo]
$icon copy $original -subsample 4
wm iconphoto . $original $icon

menu .menubar -bg gray
menu .menubar.archivo -tearoff 0 -bg white -fg black
.menubar.archivo add command -label Ayuda
.menubar.archivo add command -label Versión
.menubar.archivo add separator
.menubar.archivo add command -label Salir -command {destroy .}
.menubar add cascade -label Archivo -menu .menubar.archivo
. configure -menu .menubar

frame .image
pack .image
set picture [image create photo -width 75 -height 75]
$picture copy $original -subsample 3 -from 0 0 225 225
image delete $original
label .image.picture -image $picture
pack .image.picture -pady 10

frame .content -padx 20
pack .content
label .content.title -text TOMERIN -font {Cambria 24 bold}
pack .content.title
label .content.welcome -text "Bienvenido a Tomerin, un teclado para escribir con diferentes fuentes antiguas.\nSeleccione uno de entre los siguientes teclados:" -font {Cambria 12} -justify center
pack .content.welcome -pady 10
frame .content.modes -bg white -highlightbackground black -highlightcolor black -highlightthickness 2
pack .content.modes -pady 10
set selected_mode normal
foreach {name text} {normal Normal latin Latín griego Griego} {
    radiobutton .content.modes.$name -text $text -font {Cambria 12} -value $name -variable selected_mode
}
foreach name {normal latin griego} {
    pack .content.modes.$name -side top -padx 20 -pady 10
}
frame .content.footer
pack .content.footer -pady 10 -anchor center
label .content.footer.help -text "AYUDA: \nPara cambiar de teclado presione el botón correspondiente. \nPara alternar rápidamente entre Griego y Normal presione ALT+Y \n" -font {Cambria 10} -justify center
pack .content.footer.help -pady 10
label .content.footer.credits -text "Un teclado para el griego politónico y el latín\nVersión: 1.0.1" -font {Cambria 12} -justify center
pack .content.footer.credits -pady 10
wm deiconify .
