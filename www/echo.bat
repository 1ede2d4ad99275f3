echo "<html><body><p>Argument:</p><pre>"
printf '%s\n' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'
echo "</pre></body></html>"
