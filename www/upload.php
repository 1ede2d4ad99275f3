<html><head><meta charset="utf-8"><title>Upload</title></head><body>
<h1>Upload a file</h1>
<form method="post" action="/upload.php" enctype="multipart/form-data">
<p><label>A note <input name="note"></label></p>
<p><input type="file" name="file"></p>
<p><button type="submit">Send</button></p>
</form>
<?php
// The file stays in PHP's temporary folder and is gone when the page ends: the page only tells
// what arrived.
if (isset($_FILES['file'])) {
    $file = $_FILES['file'];
    echo '<h2>Received</h2><ul>';
    echo '<li>Note: ', htmlspecialchars($_POST['note'] ?? ''), '</li>';
    if ($file['error'] === UPLOAD_ERR_OK) {
        echo '<li>Name: ', htmlspecialchars($file['name']), '</li>';
        echo '<li>Size: ', $file['size'], ' bytes</li>';
        echo '<li>SHA-256: ', hash_file('sha256', $file['tmp_name']), '</li>';
    } else {
        echo '<li>Upload error ', (int) $file['error'], '</li>';
    }
    echo '</ul>';
}
?>
<p><a href="/">Back</a></p>
</body></html>
