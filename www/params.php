<html><head><meta charset="utf-8"><title>Parameters</title></head><body>
<h1>Parameters</h1>
<?php
// $_GET holds the query of the URL, $_POST the fields of a form sent by POST: apart, as PHP
// reads them from QUERY_STRING and from the request body.
foreach (['From the URL ($_GET)' => $_GET, 'From the form ($_POST)' => $_POST] as $title => $values) {
    echo '<h2>', htmlspecialchars($title), "</h2>\n<ul>\n";
    foreach ($values as $name => $value) {
        $shown = is_array($value) ? implode(', ', $value) : $value;
        echo '<li>', htmlspecialchars($name), ' = ', htmlspecialchars($shown), "</li>\n";
    }
    echo "</ul>\n";
}
?>
<p>Raw query: <?php echo htmlspecialchars($_SERVER['QUERY_STRING'] ?? ''); ?></p>
<p>Method: <?php echo htmlspecialchars($_SERVER['REQUEST_METHOD']); ?>,
browser: <?php echo htmlspecialchars($_SERVER['HTTP_USER_AGENT'] ?? 'unknown'); ?></p>
<p><a href="/">Back</a></p>
</body></html>
