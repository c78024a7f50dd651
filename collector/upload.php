<?php
// Reference report collector: receives one crash report per POST as multipart/form-data,
// stores the dump and a JSON record of the fields under the data directory, and answers with a
// UTF-8 text naming the new report id.
//
// The request body may come gzip-compressed as a whole (Content-Encoding: gzip). The script
// therefore reads the raw body itself and needs PHP's own form reading off
// (enable_post_data_reading=0), which would otherwise parse the compressed bytes: it decodes the
// body as it arrives, parses the form from the decoded bytes and streams the dump part into a
// file, so its memory stays bounded whatever the dump's size.
//
// A report is acknowledged only once it is stored: its dump and record are put together in a
// hidden folder, every write checked and flushed to disk, and the folder renamed to the report's
// id; only then are the status and the answer sent. Until then the status is 500 and the output
// held, so a script that ends any other way (PHP's memory limit, an error) answers 500.
//
// Data directory: $COLLECTOR_DATA_DIR, else "data" beside this script.
// Largest body, as received and once decoded: $COLLECTOR_MAX_BODY_BYTES, else 2 GiB.

const DUMP_PART = 'upload_file_minidump';
const FIELDS = ['prod', 'ver', 'os', 'comments_'];

const READ_BYTES = 65536;
// Decoded in slices this large: one slice of a gzip bomb inflates to about a thousand times it.
const DECODE_SLICE_BYTES = 4096;
const MAX_PART_HEAD_BYTES = 16384;
// The non-file parts are held in memory: their names and values together.
const MAX_FIELDS_BYTES = 16 << 20;
const MAX_BOUNDARY_BYTES = 200;
// As PHP's own parser bounds them (max_input_vars and max_file_uploads); the program sends five.
const MAX_PARTS = 1000;

final class Refusal extends Exception
{
    public function __construct(public readonly int $status, string $text)
    {
        parent::__construct($text);
    }
}

http_response_code(500);
ob_start();
// PHP's errors go to the server's log, never into an answer.
ini_set('display_errors', '0');

// The incoming report's folder: removed before any refusal is answered, and however the request
// ends unless it was kept.
$incoming = null;
$answered = false;
function discardIncoming(): void
{
    global $incoming;
    if ($incoming !== null && is_dir($incoming)) {
        foreach (['report.dmp', 'report.json'] as $file) {
            if (is_file("$incoming/$file")) {
                unlink("$incoming/$file");
            }
        }
        rmdir($incoming);
    }
    $incoming = null;
}

// The script ended before its answer: whatever it wrote is dropped, and nothing was stored.
function answerUnfinished(): void
{
    global $answered;
    discardIncoming();
    if ($answered) {
        return;
    }
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    if (!headers_sent()) {
        http_response_code(500);
        header('Content-Type: text/plain; charset=utf-8');
    }
    echo "The collector cannot store reports.\n";
}
register_shutdown_function('answerUnfinished');

function answer(int $status, string $text, array $headers = []): void
{
    global $answered;
    if ($status !== 200) {
        discardIncoming();
    }
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    foreach ($headers as $header) {
        header($header);
    }
    echo $text;
    $answered = true;
    exit;
}

// Writes a whole file, new, and flushes it to disk; false when any of that fails.
function storeFile(string $path, string $bytes): bool
{
    $file = fopen($path, 'xb');
    if ($file === false) {
        return false;
    }
    $stored = chmod($path, 0600) && fwrite($file, $bytes) === strlen($bytes) && fsync($file);
    return fclose($file) && $stored;
}

// The body's content coding: 'identity' or 'gzip'; anything else is refused (RFC 9110: x-gzip is
// gzip, and identity may be named).
function contentCoding(string $header): string
{
    $codings = array_values(array_filter(
        array_map(fn($coding) => strtolower(trim($coding)), explode(',', $header)),
        fn($coding) => $coding !== '' && $coding !== 'identity'
    ));
    if ($codings === []) {
        return 'identity';
    }
    if (count($codings) === 1 && in_array($codings[0], ['gzip', 'x-gzip'], true)) {
        return 'gzip';
    }
    throw new Refusal(415, 'Report refused: the content coding "' . implode(', ', $codings)
        . "\" is not supported; send it as gzip or uncompressed.\n");
}

// The boundary of a multipart/form-data Content-Type, or null.
function formBoundary(string $contentType): ?string
{
    if (!preg_match('~^\s*multipart/form-data\s*;(.*)$~is', $contentType, $type)) {
        return null;
    }
    if (!preg_match('~(?:^|;)\s*boundary\s*=\s*(?:"([^"]*)"|([^;\s]+))~i', $type[1], $match)) {
        return null;
    }
    $boundary = ($match[1] ?? '') !== '' ? $match[1] : ($match[2] ?? '');
    return $boundary !== '' && strlen($boundary) <= MAX_BOUNDARY_BYTES ? $boundary : null;
}

// Decodes a gzip stream (RFC 1952) piece by piece, also one of several members.
final class GzipDecoder
{
    private $stream = null;
    private bool $complete = false;

    public function add(string $data): string
    {
        $out = '';
        while ($data !== '') {
            if ($this->stream === null) {
                $this->stream = inflate_init(ZLIB_ENCODING_GZIP);
            }
            $before = inflate_get_read_len($this->stream);
            $piece = @inflate_add($this->stream, $data, ZLIB_SYNC_FLUSH);
            if ($piece === false) {
                throw new Refusal(400, "Report refused: its gzip body could not be decoded.\n");
            }
            $out .= $piece;
            $this->complete = inflate_get_status($this->stream) === ZLIB_STREAM_END;
            if (!$this->complete) {
                break;
            }
            // The member has ended; what follows is the next member.
            $data = substr($data, inflate_get_read_len($this->stream) - $before);
            $this->stream = null;
        }
        return $out;
    }

    public function finish(): void
    {
        if (!$this->complete) {
            throw new Refusal(400, "Report refused: its gzip body ended before the end of the stream.\n");
        }
    }
}

// Takes a multipart/form-data body apart as its bytes arrive: the fields into memory (bounded),
// the dump part into a file in the data directory with its size and SHA-256 counted on the way.
// As PHP's own parser does, a later part of the same name replaces an earlier one, a part with a
// filename attribute is a file, and the name recorded is the filename without its folders.
final class FormReader
{
    public array $fields = [];
    // The dump part once it ended whole: ['name', 'size', 'sha256']; false when it came but
    // could not be received; null when none came.
    public array|false|null $dump = null;

    private string $delimiter;
    private string $buffer = "\r\n"; // so that the first delimiter looks like every other one
    // Where the parse stands in the buffer, and how far the buffer has been searched in vain for
    // what the state waits for: the bytes before both are not looked at again.
    private int $at = 0;
    private int $searched = 0;
    private string $state = 'preamble';
    private int $parts = 0;
    private int $fieldsBytes = 0;
    private ?string $partName = null;
    private ?string $fieldValue = null;
    private $dumpFile = null;
    private ?HashContext $dumpHash = null;
    private int $dumpSize = 0;
    private string $dumpName = '';

    public function __construct(string $boundary, private string $dumpPath)
    {
        $this->delimiter = "\r\n--" . $boundary;
    }

    public function add(string $bytes): void
    {
        if ($bytes === '') {
            return;
        }
        // What was parsed is dropped once per piece, not once per step.
        $this->buffer = substr($this->buffer, $this->at) . $bytes;
        $this->searched -= $this->at;
        $this->at = 0;
        while ($this->step()) {
        }
    }

    public function finish(): void
    {
        if ($this->state === 'done') {
            return;
        }
        // A form without its closing delimiter may have lost parts, or the end of the last one.
        if ($this->dumpFile !== null) {
            $this->closeDump(false);
        }
        throw new Refusal(400, "Report refused: its form ends before its closing delimiter.\n");
    }

    // The position of $text from the parse position on, or false; a search that fails is not
    // repeated over the same bytes when more arrive.
    private function find(string $text): int|false
    {
        $from = max($this->at, $this->searched - strlen($text) + 1);
        $found = strpos($this->buffer, $text, $from);
        if ($found === false) {
            $this->searched = strlen($this->buffer);
        }
        return $found;
    }

    private function advance(int $to): void
    {
        $this->at = $this->searched = $to;
    }

    private function pending(): int
    {
        return strlen($this->buffer) - $this->at;
    }

    // One step of the parse on the buffer; false when it needs more bytes.
    private function step(): bool
    {
        switch ($this->state) {
            case 'preamble':
            case 'body':
                $at = $this->find($this->delimiter);
                if ($at === false) {
                    // A delimiter may start in the last bytes: they are kept.
                    $end = strlen($this->buffer) - strlen($this->delimiter) + 1;
                    if ($end > $this->at) {
                        $this->content(substr($this->buffer, $this->at, $end - $this->at));
                        $this->at = $end;
                    }
                    return false;
                }
                $this->content(substr($this->buffer, $this->at, $at - $this->at));
                $this->advance($at + strlen($this->delimiter));
                $this->endPart();
                $this->state = 'delimiter';
                return true;
            case 'delimiter':
                // "--" closes the form; else optional white space and CRLF open the next part.
                if ($this->pending() < 2) {
                    return false;
                }
                if (substr_compare($this->buffer, '--', $this->at, 2) === 0) {
                    $this->state = 'done';
                    return false;
                }
                $end = $this->find("\r\n");
                if (($end === false ? $this->pending() : $end - $this->at) > MAX_PART_HEAD_BYTES
                    || ($end !== false
                        && trim(substr($this->buffer, $this->at, $end - $this->at), " \t") !== '')) {
                    throw new Refusal(400, "Report refused: its form is malformed.\n");
                }
                if ($end === false) {
                    return false;
                }
                if (++$this->parts > MAX_PARTS) {
                    throw new Refusal(413, 'Report refused: its form has more than ' . MAX_PARTS . " parts.\n");
                }
                $this->advance($end + 2);
                $this->state = 'head';
                return true;
            case 'head':
                $end = substr_compare($this->buffer, "\r\n", $this->at, 2) === 0
                    ? $this->at : $this->find("\r\n\r\n");
                // Bounded whether the head is whole or not.
                if (($end === false ? $this->pending() : $end - $this->at) > MAX_PART_HEAD_BYTES) {
                    throw new Refusal(400, "Report refused: a part's head is too long.\n");
                }
                if ($end === false) {
                    return false;
                }
                $this->startPart(substr($this->buffer, $this->at, $end - $this->at));
                $this->advance($end === $this->at ? $end + 2 : $end + 4);
                $this->state = 'body';
                return true;
            default: // done: the epilogue is ignored
                $this->advance(strlen($this->buffer));
                return false;
        }
    }

    private function startPart(string $head): void
    {
        $name = null;
        $filename = null;
        foreach (explode("\r\n", $head) as $line) {
            if (!preg_match('~^content-disposition\s*:\s*form-data\s*(;.*)?$~is', $line, $disposition)) {
                continue;
            }
            preg_match_all('~;\s*([a-z0-9_*-]+)\s*=\s*(?:"([^"]*)"|([^;\s]*))~i', $disposition[1] ?? '', $parameters, PREG_SET_ORDER);
            foreach ($parameters as $parameter) {
                $value = ($parameter[2] ?? '') !== '' ? $parameter[2] : ($parameter[3] ?? '');
                match (strtolower($parameter[1])) {
                    'name' => $name = $value,
                    'filename' => $filename = $value,
                    default => null,
                };
            }
        }
        $this->partName = $name;
        if ($name === null) {
            return; // not a form part: its content is skipped
        }
        if ($filename !== null) {
            if ($name === DUMP_PART) {
                $this->openDump($filename);
            }
            return; // other files are not kept
        }
        $this->fieldValue = '';
        $this->countFieldBytes(strlen($name));
    }

    private function content(string $bytes): void
    {
        if ($bytes === '') {
            return;
        }
        if ($this->dumpFile !== null) {
            if (fwrite($this->dumpFile, $bytes) !== strlen($bytes)) {
                throw new Refusal(500, "The collector cannot store reports.\n");
            }
            hash_update($this->dumpHash, $bytes);
            $this->dumpSize += strlen($bytes);
        } elseif ($this->fieldValue !== null) {
            $this->countFieldBytes(strlen($bytes));
            $this->fieldValue .= $bytes;
        }
    }

    private function endPart(): void
    {
        if ($this->dumpFile !== null) {
            $this->closeDump(true);
        } elseif ($this->fieldValue !== null) {
            $this->fields[$this->partName] = $this->fieldValue;
        }
        $this->partName = $this->fieldValue = null;
    }

    private function countFieldBytes(int $bytes): void
    {
        $this->fieldsBytes += $bytes;
        if ($this->fieldsBytes > MAX_FIELDS_BYTES) {
            throw new Refusal(413, "Report refused: its fields are too large.\n");
        }
    }

    private function openDump(string $filename): void
    {
        // An empty filename sends no file, as with PHP's parser.
        if ($filename === '') {
            $this->dump = false;
            return;
        }
        // A later dump part starts the file again; the name is new to the data directory, so
        // nothing there is followed or overwritten.
        if ($this->dump !== null && is_file($this->dumpPath)) {
            unlink($this->dumpPath);
        }
        $file = fopen($this->dumpPath, 'xb');
        if ($file === false || !chmod($this->dumpPath, 0600)) {
            throw new Refusal(500, "The collector cannot store reports.\n");
        }
        $this->dumpFile = $file;
        $this->dumpHash = hash_init('sha256');
        $this->dumpSize = 0;
        $this->dumpName = preg_replace('~^.*[/\\\\]~s', '', $filename);
    }

    private function closeDump(bool $whole): void
    {
        // fclose reports no failure of the file system's; fsync does, for writes it took late.
        $stored = $whole && fsync($this->dumpFile);
        fclose($this->dumpFile);
        $this->dumpFile = null;
        if ($whole && !$stored) {
            throw new Refusal(500, "The collector cannot store reports.\n");
        }
        $this->dump = $whole
            ? ['name' => $this->dumpName, 'size' => $this->dumpSize, 'sha256' => hash_final($this->dumpHash)]
            : false;
    }
}

// Run as the built-in server's router, so that nothing else under the document root is served.
if (parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH) !== '/upload.php') {
    answer(404, "Not found.\n");
}
if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    answer(405, "Reports are sent with POST.\n");
}
// PHP's time limit counts the script's CPU time, which grows with the report: a large one would be
// cut by it. The work is linear in the body, which the limit below bounds.
set_time_limit(0);

$dataDir = getenv('COLLECTOR_DATA_DIR') ?: __DIR__ . '/data';
$maxBodyBytes = (int) (getenv('COLLECTOR_MAX_BODY_BYTES') ?: 2 << 30);

try {
    $encoding = contentCoding($_SERVER['HTTP_CONTENT_ENCODING'] ?? '');
    $tooLarge = new Refusal(413, "Report refused: it is larger than the collector accepts.\n");
    if ((int) ($_SERVER['CONTENT_LENGTH'] ?? 0) > $maxBodyBytes) {
        throw $tooLarge;
    }
    $cannotStore = new Refusal(500, "The collector cannot store reports.\n");
    if (!is_dir($dataDir) && !mkdir($dataDir, 0700, true) && !is_dir($dataDir)) {
        throw $cannotStore;
    }

    $form = null;
    $boundary = formBoundary($_SERVER['CONTENT_TYPE'] ?? '');
    if ($boundary !== null) {
        // The report is put together beside the reports, under a name no report has, so that
        // keeping it is one rename.
        $folder = $dataDir . '/.incoming-' . bin2hex(random_bytes(8));
        if (!mkdir($folder, 0700)) {
            throw $cannotStore;
        }
        $incoming = $folder;
        $form = new FormReader($boundary, "$incoming/report.dmp");
        $decoder = $encoding === 'gzip' ? new GzipDecoder() : null;
        $input = fopen('php://input', 'rb');
        $received = 0;
        $decoded = 0;
        while (($bytes = fread($input, READ_BYTES)) !== false && $bytes !== '') {
            $received += strlen($bytes);
            if ($received > $maxBodyBytes) {
                throw $tooLarge;
            }
            foreach ($decoder === null ? [$bytes] : str_split($bytes, DECODE_SLICE_BYTES) as $slice) {
                $plain = $decoder === null ? $slice : $decoder->add($slice);
                $decoded += strlen($plain);
                if ($decoded > $maxBodyBytes) {
                    throw $tooLarge;
                }
                $form->add($plain);
            }
        }
        // The server holds the whole body before the script reads it (php -S, or a web server
        // that buffers it): less than announced means its copy of the body could not be read.
        if (isset($_SERVER['CONTENT_LENGTH']) && $received < (int) $_SERVER['CONTENT_LENGTH']) {
            throw $cannotStore;
        }
        $decoder?->finish();
        $form->finish();
    }

    $dump = $form?->dump;
    if ($dump === null || $dump === false) {
        throw new Refusal(400, 'Report refused: ' . ($dump === null
            ? 'no dump part "' . DUMP_PART . '"' : 'the dump part could not be received') . ".\n");
    }
    $missing = array_values(array_filter(FIELDS, fn($name) => !isset($form->fields[$name])));
    if ($missing) {
        throw new Refusal(400, 'Report refused: missing field(s) ' . implode(', ', $missing) . ".\n");
    }
} catch (Refusal $refusal) {
    answer($refusal->status, $refusal->getMessage(),
        $refusal->status === 415 ? ['Accept-Encoding: gzip'] : []);
}

// The id names the directory; the client's file name is only recorded, never used as a path.
$id = gmdate('Ymd-His') . '-' . bin2hex(random_bytes(4));
$record = [
    'id' => $id,
    'received' => gmdate('c'),
    'encoding' => $encoding,
    'fields' => array_combine(FIELDS, array_map(fn($name) => $form->fields[$name], FIELDS)),
    'dump' => [
        'filename' => $dump['name'],
        'size' => $dump['size'],
        'sha256' => $dump['sha256'],
    ],
];
$json = json_encode($record, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE);
// A report's folder exists whole or not at all.
if ($json === false || !storeFile("$incoming/report.json", $json . "\n")
    || !rename($incoming, "$dataDir/$id")) {
    answer(500, "The collector cannot store reports.\n");
}
$incoming = null;

answer(200, "Thank you! Your crash report was received as report $id.");
