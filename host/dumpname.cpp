#include "dumpname.h"

namespace crashhandler
{

std::string fileNameSafe(const std::string &product)
{
    std::string safe;
    for (const char c : product) {
        const auto byte = static_cast<unsigned char>(c);
        const bool refused = byte < 0x20 || byte == 0x7f || c == '\\' || c == '/' || c == ':' ||
                             c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        safe += refused || (safe.empty() && c == '.') ? '_' : c;
    }
    if (safe.size() > maxProductBytes) {
        std::size_t end = maxProductBytes;
        // Back to the first byte of a UTF-8 sequence: a continuation byte is 10xxxxxx.
        while (end > 0 && (static_cast<unsigned char>(safe[end]) & 0xc0) == 0x80)
            --end;
        safe.resize(end);
    }
    return safe.empty() ? std::string("crash") : safe;
}

UtcTime utcTime(long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to a civil date, counting in 400-year eras that start on 1 March, so that the leap
    // day is the last day of a year.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthFromMarch = (5 * dayOfYear + 2) / 153;
    UtcTime time{};
    time.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    time.month =
        static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    time.year = yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0);
    time.hour = static_cast<unsigned>(rest / 3600);
    time.minute = static_cast<unsigned>(rest / 60 % 60);
    time.second = static_cast<unsigned>(rest % 60);
    return time;
}

namespace
{

// Appends to a fixed buffer; remembers when something did not fit.
struct NameWriter {
    char *out;
    std::size_t capacity;
    std::size_t length = 0;
    bool full = false;

    void put(char c)
    {
        if (length + 1 >= capacity)
            full = true;
        else
            out[length++] = c;
    }
    void put(const char *text)
    {
        while (*text)
            put(*text++);
    }
    // At least `width` digits, zeros in front.
    void number(unsigned long long value, int width)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < width)
            digits[count++] = '0';
        while (count > 0)
            put(digits[--count]);
    }
};

} // namespace

std::size_t formatDumpName(char *out, std::size_t capacity, const char *safeProduct,
                           long long utcSeconds, unsigned long long pid)
{
    if (capacity == 0)
        return 0;
    const UtcTime time = utcTime(utcSeconds);
    NameWriter name{out, capacity};
    name.put(safeProduct);
    name.put('-');
    // Years before 1 or after 9999 do not come from a clock that works; they still give a name.
    if (time.year < 0)
        name.put('_');
    name.number(static_cast<unsigned long long>(time.year < 0 ? -time.year : time.year), 4);
    name.number(time.month, 2);
    name.number(time.day, 2);
    name.put('-');
    name.number(time.hour, 2);
    name.number(time.minute, 2);
    name.number(time.second, 2);
    name.put('-');
    name.number(pid, 1);
    if (name.full) {
        out[0] = '\0';
        return 0;
    }
    out[name.length] = '\0';
    return name.length;
}

} // namespace crashhandler
