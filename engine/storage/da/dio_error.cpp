// The DA error report: an ERR_CODE of the DA-file, journal, transaction and
// network range becomes a text of message file "q7dio" on channel "DEBUG",
// then a call of the application's error hook with module "DIO".
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine_params.h"
#include "msg_library.h"
#include "os_layer.h"
#include "trace_sink.h"

namespace zepa {
namespace {

struct DioRow {
    int code;
    int message;  // in "q7dio"
    int level;    // 1..4: shown while the message level is at least this
};

// Every code the report knows; any other code uses message 110 at level 1.
constexpr DioRow kDioTable[] = {
    {-101, 9, 4},   {-102, 10, 4},  {-103, 1, 4},   {-104, 2, 4},   {-105, 11, 1},  {-106, 14, 2},
    {-107, 6, 1},   {-108, 7, 4},   {-109, 8, 4},   {-110, 12, 1},  {-111, 3, 1},   {-112, 4, 1},
    {-113, 5, 1},   {-114, 3, 1},   {-115, 4, 1},   {-116, 13, 1},  {-117, 15, 1},  {-118, 20, 4},
    {-119, 16, 1},  {-120, 17, 4},  {-121, 18, 4},  {-122, 19, 4},  {-123, 21, 1},  {-124, 52, 1},
    {-125, 25, 2},  {-126, 23, 3},  {-127, 24, 2},  {-128, 26, 2},  {-129, 27, 2},  {-130, 28, 2},
    {-131, 30, 1},  {-132, 31, 1},  {-133, 32, 1},  {-134, 33, 1},  {-135, 34, 1},  {-136, 35, 1},
    {-137, 36, 1},  {-138, 50, 1},  {-139, 37, 1},  {-140, 38, 1},  {-141, 39, 1},  {-142, 40, 2},
    {-143, 41, 2},  {-144, 44, 2},  {-145, 45, 2},  {-146, 46, 2},  {-147, 47, 1},  {-148, 48, 1},
    {-149, 49, 1},  {-150, 79, 1},  {-151, 53, 1},  {-160, 54, 4},  {-161, 55, 4},  {-162, 56, 4},
    {-163, 57, 4},  {-164, 58, 4},  {-165, 59, 4},  {-166, 60, 4},  {-167, 61, 4},  {-168, 62, 4},
    {-169, 63, 4},  {-170, 64, 4},  {-171, 65, 4},  {-172, 66, 4},  {-173, 67, 4},  {-174, 68, 4},
    {-175, 69, 4},  {-176, 70, 4},  {-177, 71, 1},  {-178, 72, 1},  {-179, 73, 1},  {-180, 74, 1},
    {-181, 75, 1},  {-182, 76, 1},  {-183, 77, 1},  {-198, 111, 1}, {-199, 110, 1},
};
static_assert(sizeof kDioTable / sizeof kDioTable[0] == 77);

constexpr DioRow kUnknownCode{0, 110, 1};
constexpr char kDioFile[] = "q7dio";
constexpr int kMessageChars = 70;
constexpr int kReportChars = 159;

const DioRow& row_of(int code) {
    for (const DioRow& row : kDioTable)
        if (row.code == code) return row;
    return kUnknownCode;
}

// The kind of operating-system failure behind a code, as os_errno_msg
// expects it (the message number the report shows for it), or 0.
int os_failure_kind(int code) {
    switch (code) {
    case OS_ECREATE: return 1;
    case OS_EOPEN: return 2;
    case OS_EREAD: case -114: return 3;
    case OS_EWRITE: case -115: return 4;
    case OS_ESEEK: return 5;
    case OS_ECLOSE: return 6;
    case OS_EDELETE: return 7;
    case OS_ERENAME: return 8;
    default: return 0;
    }
}

// Appends at most `n` characters of `text` to the report, cut where the
// report is full.
void append(char* report, size_t& len, const char* text, size_t n = SIZE_MAX) {
    for (size_t i = 0; i < n && text[i] && len < static_cast<size_t>(kReportChars); ++i) report[len++] = text[i];
    report[len] = '\0';
}

}  // namespace

int dio_message_text(int n, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    if (n < 1 || n > 111) n = 110;
    const int limit = size - 1 < kMessageChars ? size - 1 : kMessageChars;
    if (char* text = q7getmsg('f', kDioFile, n, nullptr, 0)) {
        std::snprintf(buf, static_cast<size_t>(limit) + 1, "%s", text);
        os_free(text);
        return 0;
    }
    // The reader's form for a missing text (msg_library.h). Built here, since
    // asking the reader again would print its diagnostic a second time.
    std::snprintf(buf, static_cast<size_t>(limit) + 1, "Message #%d file '%s'", n, kDioFile);
    return 0;
}

int dio_code_text(int code, char* buf, int size) { return dio_message_text(row_of(code).message, buf, size); }

int dio_error_named(int code, int message, const char* server, const char* file) {
    if (code == 0) return 0;
    dio_set_last_result(code);
    EngineParams& e = eng();
    if (code == e.expected_error.load() || eng_silent()) return code;

    const DioRow& row = row_of(code);
    const int shown = message != 0 ? message : row.message;
    const int level = message != 0 ? 1 : row.level;
    if (level > e.msg_level.load()) return code;

    char report[kReportChars + 1];
    size_t len = 0;
    char head[32];
    std::snprintf(head, sizeof head, "** q7da %d ** ", code);
    append(report, len, head);
    const bool remote = server != nullptr && server[0] != '\0';
    if (remote) {
        size_t n = std::strlen(server);
        while (n > 0 && server[n - 1] == ' ') --n;
        append(report, len, server, n);
        append(report, len, ":");
    }
    if (file) append(report, len, file);
    append(report, len, "\n   ");
    char text[kMessageChars + 1];
    dio_message_text(shown, text, sizeof text);
    append(report, len, text);

    // The reason the system gave, when it adds something to the message.
    if (const int kind = remote ? 0 : os_failure_kind(code)) {
        const int detail = os_errno_msg(kind);
        const int compared = kind == 3 ? 3 : kind == 4 ? 4 : shown;
        if (detail != compared) {
            append(report, len, " -- ");
            dio_message_text(detail, text, sizeof text);
            append(report, len, text);
        }
    }

    trc_print("DEBUG", "%s\n", report);
    dio_call_err_hook("DIO", code);
    return code;
}

}  // namespace zepa
