<?php
// Echoes what PHP's own multipart parser made of a POST, one line per item, every text
// hex-encoded so that any byte survives:
//   field NAME_HEX VALUE_HEX
//   file FIELD_HEX FILENAME_HEX SIZE ERROR CONTENT_HEX
// Usage (router script of the built-in server; the port is printed on stderr):
//   php -d upload_max_filesize=64M -d post_max_size=64M -S 127.0.0.1:0 tests/support/multipart_echo.php
// Note: $_FILES holds only the last path component of the filename attribute.

header('Content-Type: text/plain; charset=utf-8');
foreach ($_POST as $name => $value) {
    echo 'field ', bin2hex((string)$name), ' ', bin2hex((string)$value), "\n";
}
foreach ($_FILES as $field => $file) {
    $content = $file['error'] === UPLOAD_ERR_OK ? file_get_contents($file['tmp_name']) : '';
    echo 'file ', bin2hex((string)$field), ' ', bin2hex((string)$file['name']), ' ', (int)$file['size'], ' ',
        (int)$file['error'], ' ', bin2hex($content), "\n";
}
