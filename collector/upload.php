<?php
// Reference report collector: receives one crash report per POST as multipart/form-data,
// stores the dump and a JSON record of the fields under the data directory, and answers with a
// UTF-8 text naming the new report id.
//
// Data directory: $COLLECTOR_DATA_DIR, else "data" beside this script.

const DUMP_PART = 'upload_file_minidump';
const FIELDS = ['prod', 'ver', 'os', 'comments_'];

function answer(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    echo $text;
    exit;
}

// Run as the built-in server's router, so that nothing else under the document root is served.
if (parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH) !== '/upload.php') {
    answer(404, "Not found.\n");
}
if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    answer(405, "Reports are sent with POST.\n");
}

$dump = $_FILES[DUMP_PART] ?? null;
if ($dump === null || is_array($dump['error']) || $dump['error'] !== UPLOAD_ERR_OK) {
    $reason = $dump === null ? 'no dump part "' . DUMP_PART . '"' : 'the dump part could not be received';
    answer(400, "Report refused: $reason.\n");
}
$missing = array_values(array_filter(FIELDS, fn($name) => !is_string($_POST[$name] ?? null)));
if ($missing) {
    answer(400, 'Report refused: missing field(s) ' . implode(', ', $missing) . ".\n");
}

$dataDir = getenv('COLLECTOR_DATA_DIR') ?: __DIR__ . '/data';
if (!is_dir($dataDir) && !mkdir($dataDir, 0700, true) && !is_dir($dataDir)) {
    answer(500, "The collector cannot store reports.\n");
}

// The id names the directory; the client's file name is only recorded, never used as a path.
$id = gmdate('Ymd-His') . '-' . bin2hex(random_bytes(4));
$reportDir = $dataDir . '/' . $id;
if (!mkdir($reportDir, 0700) || !move_uploaded_file($dump['tmp_name'], $reportDir . '/report.dmp')) {
    answer(500, "The collector cannot store reports.\n");
}

$record = [
    'id' => $id,
    'received' => gmdate('c'),
    'fields' => array_combine(FIELDS, array_map(fn($name) => $_POST[$name], FIELDS)),
    'dump' => [
        'filename' => $dump['name'],
        'size' => filesize($reportDir . '/report.dmp'),
        'sha256' => hash_file('sha256', $reportDir . '/report.dmp'),
    ],
];
$json = json_encode($record, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE);
file_put_contents($reportDir . '/report.json', $json . "\n");

answer(200, "Thank you! Your crash report was received as report $id.");
