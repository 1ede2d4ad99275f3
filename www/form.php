<?php
// A guest book in a session: the form posts here, the page stores the message and redirects
// to itself (post/redirect/get), so a reload never posts twice.
session_start();
$_SESSION['messages'] = $_SESSION['messages'] ?? [];
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    $name = trim($_POST['name'] ?? '');
    $comment = trim($_POST['comment'] ?? '');
    if ($name !== '' && $comment !== '') {
        $_SESSION['messages'][] = ['name' => $name, 'comment' => $comment];
        setcookie('last_name', $name);
    }
    header('Location: /form.php');
    exit;
}
$lastName = $_COOKIE['last_name'] ?? '';
?>
<html><head><meta charset="utf-8"><title>Guest book</title></head><body>
<h1>Guest book</h1>
<form method="post" action="/form.php">
<p><label>Name <input name="name" value="<?php echo htmlspecialchars($lastName); ?>"></label></p>
<p><label>Comment<br><textarea name="comment" rows="5" cols="60"></textarea></label></p>
<p><button type="submit">Sign</button></p>
</form>
<h2>Messages of this session</h2>
<ul>
<?php foreach ($_SESSION['messages'] as $message): ?>
<li><b><?php echo htmlspecialchars($message['name']); ?></b>:
<?php echo nl2br(htmlspecialchars($message['comment'])); ?></li>
<?php endforeach; ?>
</ul>
<p><a href="/">Back</a></p>
</body></html>
