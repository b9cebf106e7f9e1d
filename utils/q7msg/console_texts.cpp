/*
 * Holds the bilingual console texts and prints them, along with numbered error messages, to
 * standard output. texts_init fills a table indexed by language and text id, set_language picks
 * the row for later lookups, and text returns a reference into it. Before texts_init has run,
 * lookups give empty strings. Output goes through out866, which expects code page 866 bytes
 * whatever the language.
 */
#include "console_texts.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cp866.h"

namespace q7msg {
namespace {

struct Bilingual {
    const char* en;
    const char* ru;  // UTF-8 until texts_init
};

// Entries stand in TextId order, because the enum values index this array. A missing last entry
// would leave null pointers for texts_init to build strings from.
const Bilingual kTexts[T_COUNT] = {
    {"q7msg version 2.3\n", "q7msg версия 2.3\n"},
    {"Syntax:\n"
     "  q7msg c[C] [-r|-e] srcfile[.msg] [msgfile] -- compile messages\n"
     "  q7msg l [-r|-e] msglib                     -- show list of files in library\n"
     "  q7msg a [-r|-e] msglib msgfile[s]          -- add file to library\n"
     "  q7msg d [-r|-e] msglib msgfile[s]          -- delete file from library\n"
     "  q7msg g [-r|-e] [-iIgnores] msglib         -- generate .mhh file\n"
     "\n"
     "   -r -- russian mode for console output\n"
     "   -e -- english mode for console output\n"
     "   -i -- ignore selected files\n"
     "    C -- .mh Comments language: e-english; r-russian; a-all\n",
     "Синтаксис:\n"
     "  q7msg c[C] [-r|-e] srcfile[.msg] [msgfile] -- компиляция файла сообщений\n"
     "  q7msg l [-r|-e] msglib                     -- показать список файлов\n"
     "  q7msg a [-r|-e] msglib msgfile[s]          -- поместить файл в библиотеку\n"
     "  q7msg d [-r|-e] msglib msgfile[s]          -- удалить файл из библиотеки\n"
     "  q7msg g [-r|-e] [-iIgnores] msglib         -- создание .mhh файла\n"
     "\n"
     "   -r -- вывод на экран по-русски\n"
     "   -e -- вывод на экран по-английски\n"
     "   -i -- игнорировать заданные файлы\n"
     "    C -- язык комментариев .mh: 0-нет; e-английский; r-русский; a-оба\n"},
    {"There were errors", "Были ошибки"},
    {"Error", "Ошибка"},
    {"Date", "Дата"},
    {"Obsolette format", "Старый формат"},
    {"Bad command line", "Ошибка в командной строке"},
    {"Not enough memory", "Нет памяти"},
    {"Can't open file: ", "Нельзя открыть файл: "},
    {"Can't create file: ", "Нельзя создать файл: "},
    {"Empty file", "Пустой файл"},
    {"Read error", "Ошибка чтения"},
    {"Write error to file: ", "Ошибка записи в файл: "},
    {"Buffer overflow", "Переполнение буфера"},
    {"Unexpected end of file", "Преждевременный конец файла"},
    {"Bad line: ", "Плохая строка: "},
    {"Bad msg library file: ", "Плохая библиотека сообщений: "},
    {"Bad message file", "Плохой файл сообщений"},
    {"not found file: ", "не найден файл: "},
};

std::string g_halves[2][T_COUNT];
int g_language = 0;

bool utf8_console() {
    if (!isatty(STDOUT_FILENO)) return false;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is set and not empty decides alone: with LC_ALL=C, a LANG of
        // ru_RU.UTF-8 is not looked at.
        if (v && *v) return std::strstr(v, "UTF-8") || std::strstr(v, "utf8") || std::strstr(v, "UTF8") ||
                            std::strstr(v, "utf-8");
    }
    return false;
}

}  // namespace

void texts_init() {
    for (int i = 0; i < T_COUNT; ++i) {
        g_halves[0][i] = kTexts[i].en;
        // A Russian half with a character that code page 866 lacks falls back to its whole English
        // text.
        g_halves[1][i] = utf8_to_cp866(kTexts[i].ru).value_or(kTexts[i].en);
    }
}

void set_language(int russian) { g_language = russian ? 1 : 0; }

const std::string& text(TextId id) { return g_halves[g_language][id]; }

void out866(const std::string& s) {
    // Terminal and locale are examined once, at the first print, and the answer holds for the
    // whole run.
    static const bool utf8 = utf8_console();
    const std::string& bytes = utf8 ? cp866_to_utf8(s) : s;
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void msgc_print(TextId id) { out866(text(id)); }

int msgc_error(int code, const std::string& location, int line, const std::string& detail) {
    std::string s = "\n" + text(T_ERROR);
    if (!location.empty()) s += " " + location;
    if (line > 0) s += " " + std::to_string(line);
    s += ": ";
    // Codes 4 to 16 map onto consecutive ids from T_E4: E_BAD_LINE (13) gives T_E4 + 9, which is
    // T_E13. Both enums must therefore keep the same order. Another code prints only the detail.
    if (code >= E_COMMAND_LINE && code <= E_NOT_FOUND) s += text(static_cast<TextId>(T_E4 + code - E_COMMAND_LINE));
    s += detail + "\n";
    out866(s);
    if (code == E_COMMAND_LINE) msgc_print(T_USAGE);
    return code;
}

}  // namespace q7msg
