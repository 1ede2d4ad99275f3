<html><head><title>Parameters</title></head><body>
<h1>Parameters</h1>
<ul>
<?php
foreach ($_GET as $name => $value) {
    echo "<li>" . htmlspecialchars($name) . " = " . htmlspecialchars($value) . "</li>\n";
}
?>
</ul>
<p>Raw query: <?php echo htmlspecialchars(isset($argv[1]) ? $argv[1] : ""); ?></p>
</body></html>
