<html><head><title>Parameters</title></head><body>
<h1>Parameters</h1>
<ul>
<?php
// The server fills $_POST and $_GET alike, from the URL and from a POST body; php-cgi adds its
// own reading of the query to $_GET, so $_POST shows exactly what the server handed over.
foreach ($_POST as $name => $value) {
    echo "<li>" . htmlspecialchars($name) . " = " . htmlspecialchars($value) . "</li>\n";
}
?>
</ul>
<p>Raw query: <?php echo htmlspecialchars(isset($argv[1]) ? $argv[1] : ""); ?></p>
</body></html>
