// bin/corvane's console on the test profile: under a terminal the statistics block ending in the
// status line is drawn, and erased in place before the next line, on terminals of several sizes
// and one resized meanwhile, until a Ctrl-C typed at the terminal stops the session; on a pipe only
// the lines are written, no block and no escape code.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <deque>
#include <regex>

#include "common/occurrences.h"
#include "e2e/program_rig.h"

namespace {

using e2e::Contains;

const std::string kErase = "\x1B[2K\x1B[A";
const std::string kTitle = "Encoding Statistics";
const std::string kStatus = "Encoding to file...";


// A terminal as far as Corvane's output needs one, to see what stays on the screen and in the
// scroll-back; what the terminal echoes of keys typed comes in the same stream, at the cursor (a
// Ctrl-C as "^C"). Printable characters wrap at the last column the way VT100-style terminals do
// (the cursor waits at the last column and the next character goes to a new line); CR; LF, which at
// the bottom row scrolls the top row into the scroll-back; TAB to the next multiple of 8; BS;
// ESC [ n A (cursor up, stopping at the top row); ESC [ K and ESC [ 2K (erase to the end, the whole
// row). Any other escape sequence is kept in `unknown`.
class TerminalModel {
public:
    TerminalModel(unsigned short columns, unsigned short rows)
        : m_columns(columns), m_rows(rows), m_screen(rows) {}

    void Feed(const std::string& bytes) {
        for (const char ch : bytes) Put(static_cast<unsigned char>(ch));
    }

    // A narrower terminal cuts its rows, as xterm does; one that reflows its rows instead would
    // leave the erase of an in-place redraw without a sound count to work with.
    void Resize(unsigned short columns, unsigned short rows) {
        while (m_screen.size() > rows) Scroll();
        m_screen.resize(rows);
        for (std::string& row : m_screen)
            if (row.size() > columns) row.resize(columns);
        m_columns = columns;
        m_rows = rows;
        m_row = std::min(m_row, m_rows - 1u);
        m_column = std::min(m_column, m_columns - 1u);
        m_wrapNext = false;
    }

    // Copies of `text` within one row, on the screen and in the scroll-back.
    size_t Copies(const std::string& text) const {
        size_t n = 0;
        for (const std::string& row : m_scrollBack) n += test_support::Occurrences(row, text);
        for (const std::string& row : m_screen) n += test_support::Occurrences(row, text);
        return n;
    }

    // The scroll-back's rows and the screen's, top to bottom.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows(m_scrollBack);
        rows.insert(rows.end(), m_screen.begin(), m_screen.end());
        return rows;
    }

    std::string Text() const {
        std::string text = "--- scroll-back\n";
        for (const std::string& row : m_scrollBack) text += row + "\n";
        text += "--- screen\n";
        for (const std::string& row : m_screen) text += row + "\n";
        return text;
    }

    std::vector<std::string> unknown;

private:
    void Put(unsigned char ch) {
        if (m_escape == 1) {
            m_escape = ch == '[' ? 2 : 0;
            m_sequence = ch == '[' ? "" : std::string(1, char(ch));
            if (m_escape == 0) unknown.push_back("ESC " + m_sequence);
            return;
        }
        if (m_escape == 2) {
            if (ch < 0x40 || ch > 0x7E) {
                m_sequence.push_back(char(ch));
                return;
            }
            m_escape = 0;
            Sequence(m_sequence, char(ch));
            return;
        }
        switch (ch) {
            case 0x1B: m_escape = 1; return;
            case '\r': m_column = 0; m_wrapNext = false; return;
            case '\n': LineFeed(); m_wrapNext = false; return;
            case '\t': m_column = std::min((m_column / 8 + 1) * 8, m_columns - 1u); return;
            case '\b': m_column = m_column > 0 ? m_column - 1 : 0; m_wrapNext = false; return;
            default: break;
        }
        if (ch < 0x20 || ch == 0x7F || (ch & 0xC0) == 0x80) return;  // controls, UTF-8 continuations
        if (m_wrapNext) {
            m_column = 0;
            LineFeed();
            m_wrapNext = false;
        }
        std::string& row = m_screen[m_row];
        if (row.size() <= m_column) row.resize(m_column + 1, ' ');
        row[m_column] = ch < 0x80 ? char(ch) : '?';
        if (m_column + 1 < m_columns) ++m_column;
        else m_wrapNext = true;
    }

    void Sequence(const std::string& parameters, char final) {
        const int n = parameters.empty() ? 0 : std::atoi(parameters.c_str());
        std::string& row = m_screen[m_row];
        if (final == 'A' && parameters.find_first_not_of("0123456789") == std::string::npos) {
            m_row -= std::min(m_row, unsigned(std::max(n, 1)));
        } else if (final == 'K' && (n == 0 || n == 2) && parameters.size() <= 1) {
            if (n == 2) row.clear();
            else if (row.size() > m_column) row.resize(m_column);
        } else {
            unknown.push_back("ESC [" + parameters + final);
            return;
        }
        m_wrapNext = false;
    }

    void LineFeed() {
        if (m_row + 1 < m_rows) ++m_row;
        else Scroll();
    }
    void Scroll() {
        m_scrollBack.push_back(m_screen.front());
        m_screen.pop_front();
        m_screen.emplace_back();
    }

    unsigned m_columns, m_rows;
    std::deque<std::string> m_screen;
    std::vector<std::string> m_scrollBack;
    unsigned m_row = 0, m_column = 0;
    bool m_wrapNext = false;
    int m_escape = 0;  // 1 after ESC, 2 inside ESC [
    std::string m_sequence;
};

// Statistics blocks Corvane wrote whole so far: their titles, less a last one whose status line
// has not come yet.
size_t BlocksDrawn(const std::string& output) {
    size_t n = test_support::Occurrences(output, kTitle);
    if (n > 0 && output.find(kStatus, output.rfind(kTitle)) == std::string::npos) --n;
    return n;
}

// Rows holding a time-stamped line that does not begin at column 0 (after an echoed "^C", say).
std::string ShiftedLines(const std::vector<std::string>& rows) {
    static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} : ");
    std::string shifted;
    for (const std::string& row : rows) {
        std::smatch found;
        if (std::regex_search(row, found, stamp) && found.position(0) != 0) shifted += row + "\n";
    }
    return shifted;
}

class CorvaneConsoleE2e : public e2e::ProgramRig {
protected:
    // The last statistics block the session log holds, from its title to its status line, each
    // line as a terminal of `columns` shows it: cut to columns - 1 characters when it would reach
    // the last column.
    std::vector<std::string> LoggedLastBlock(unsigned columns) const {
        std::string log;
        for (const auto& entry : e2e::fs::directory_iterator(videos))
            if (entry.path().extension() == ".log") log += e2e::SlurpUtf16Ascii(entry.path());
        std::vector<std::string> lines;
        const size_t title = log.rfind(kTitle);
        if (title == std::string::npos) return lines;
        for (size_t at = log.rfind('\n', title) + 1, end; at < log.size(); at = end + 1) {
            end = std::min(log.find('\n', at), log.size());
            std::string line = log.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() + 2 > columns) line.resize(columns - 1);
            lines.push_back(line);
            if (Contains(line, kStatus)) break;
        }
        return lines;
    }
};

// A terminal that reports no size (0 x 0): the block at 80 columns, erased line by line.
TEST_F(CorvaneConsoleE2e, BlockOnATerminal) {
    const tTerminalChild child = StartOnTerminal("corvane", {"/p", TestProfile().string()}, 0, 0, {"TERM=dumb"});
    ASSERT_GT(child.pid, 0);
    const pid_t pid = child.pid;
    const int master = child.terminal;
    std::string screen;
    ReadUntil(master, screen, [](const std::string& s) { return Contains(s, "Encoding to file..."); });
    ASSERT_TRUE(TypeOnTerminal(master, "\x03"));
    ReadUntil(master, screen, [](const std::string& s) { return Contains(s, "Closing Application."); });
    EXPECT_EQ(ExitCode(pid), 0) << screen;
    close(master);
    EXPECT_TRUE(Contains(screen, "Video Settings :-")) << screen;
    EXPECT_TRUE(Contains(screen, "Save to File :-")) << screen;
    // The first block with its status line: on a slow machine a block may be drawn, and erased by a
    // log line, before the status is known.
    const size_t status_line = screen.find("Encoding to file...\r\n");
    ASSERT_NE(status_line, std::string::npos) << screen;
    const size_t block = screen.rfind("\r\n\r\n======================== Encoding Statistics", status_line);
    ASSERT_NE(block, std::string::npos) << screen;
    // The lines of the stop erase the block first, from column 0, one erase for every line it took
    // and one for the row it comes back to.
    const size_t end = status_line + std::string("Encoding to file...\r\n").size();
    const auto lines = std::count(screen.begin() + long(block), screen.begin() + long(end), '\n');
    EXPECT_GE(lines, 15);
    std::string erase = "\r";
    for (long i = 0; i < lines; ++i) erase += kErase;
    erase += "\x1B[2K";
    EXPECT_EQ(screen.find(erase + "\x1B[A"), std::string::npos) << screen;  // no more than that
    // The echoed "^C" comes first, unless a redraw came before it.
    const size_t erased = screen.find(erase, end);
    EXPECT_TRUE(erased == end || (erased == end + 2 && screen.compare(end, 2, "^C") == 0)) << screen;
}

struct tTerminalCase {
    const char* name;
    unsigned short columns, rows;
    unsigned short resizedColumns, resizedRows;  // 0: not resized
};

void PrintTo(const tTerminalCase& c, std::ostream* out) { *out << c.name; }

class CorvaneTerminalSizeE2e : public CorvaneConsoleE2e, public ::testing::WithParamInterface<tTerminalCase> {};

// Corvane on a terminal of each size, redrawing its block for some seconds, replayed by the terminal
// model: one block on the screen and in the scroll-back, no copy. Catches lines cut at 80 columns on
// a narrower terminal (each wraps into two rows and every redraw leaves part of the last block), a
// block taller than a short terminal (its top scrolls beyond the cursor-up of the erase, a copy in
// the scroll-back each second), a size asked once and never after a resize, an erase at the stop
// that counts other lines than those drawn, an erase that keeps the column the echoed "^C" left
// the cursor at (the first line of the stop then begins two columns in), and a last block printed
// at the session log's 80 columns (it wraps on a narrow terminal) or cut to a short terminal's
// height (printed once, it may scroll, but it loses its "Current" heading and column titles).
TEST_P(CorvaneTerminalSizeE2e, OneBlockOnTheScreen) {
    const tTerminalCase& t = GetParam();
    const tTerminalChild child = StartOnTerminal("corvane", {"/p", TestProfile().string()}, t.columns, t.rows);
    ASSERT_GT(child.pid, 0);
    TerminalModel terminal(t.columns, t.rows);
    std::string output;
    size_t replayed = 0;
    const auto replay = [&] {
        terminal.Feed(output.substr(replayed));
        replayed = output.size();
    };
    const auto blocks = [](size_t n) { return [n](const std::string& s) { return BlocksDrawn(s) >= n; }; };

    ReadUntil(child.terminal, output, blocks(3));
    if (t.resizedColumns != 0) {
        // Between two ticks, so that no block is half drawn at either size.
        replay();
        winsize size{};
        size.ws_col = t.resizedColumns;
        size.ws_row = t.resizedRows;
        ASSERT_EQ(ioctl(child.terminal, TIOCSWINSZ, &size), 0);
        terminal.Resize(t.resizedColumns, t.resizedRows);
    }
    ReadUntil(child.terminal, output, blocks(7));
    replay();
    EXPECT_GE(BlocksDrawn(output), 7u);
    EXPECT_EQ(terminal.Copies(kTitle), 1u) << terminal.Text();
    EXPECT_EQ(terminal.Copies(kStatus), 1u) << terminal.Text();

    // At the stop the block is erased with the echoed "^C", every line of the stop begins at column
    // 0, and the last block is logged once, every row of the session log's copy, each cut to the
    // terminal's width as the live one was.
    ASSERT_TRUE(TypeOnTerminal(child.terminal, "\x03"));
    ReadUntil(child.terminal, output, [](const std::string& s) { return Contains(s, "Closing Application."); });
    replay();
    EXPECT_EQ(ExitCode(child.pid), 0) << output;
    close(child.terminal);
    EXPECT_EQ(terminal.Copies(kTitle), 1u) << terminal.Text();
    EXPECT_EQ(terminal.Copies("^C"), 0u) << terminal.Text();
    const std::vector<std::string> rows = terminal.Rows();
    EXPECT_EQ(ShiftedLines(rows), "") << terminal.Text();
    const auto title = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return Contains(r, kTitle); });
    const auto last = std::find_if(title, rows.end(), [](const std::string& r) { return Contains(r, kStatus); });
    ASSERT_NE(last, rows.end()) << terminal.Text();
    const unsigned columns = t.resizedColumns != 0 ? t.resizedColumns : t.columns;
    const std::vector<std::string> shown(title, last + 1);
    const std::vector<std::string> logged = LoggedLastBlock(columns);
    EXPECT_GE(logged.size(), 15u);  // the title to the status line of one stream's block
    EXPECT_EQ(shown, logged) << terminal.Text();
    EXPECT_EQ(test_support::Occurrences(terminal.Text(), "                               Current"), 1u)
        << terminal.Text();
    std::string wrapped;  // a full row: the line went on to the next one
    for (auto row = title; row <= last; ++row)
        if (row->size() >= columns) wrapped += *row + "\n";
    EXPECT_EQ(wrapped, "") << terminal.Text();
    EXPECT_TRUE(terminal.unknown.empty()) << terminal.unknown.front();
}

INSTANTIATE_TEST_SUITE_P(Sizes, CorvaneTerminalSizeE2e,
                         ::testing::Values(tTerminalCase{"narrow_60x40", 60, 40, 0, 0},
                                           tTerminalCase{"short_100x12", 100, 12, 0, 0},
                                           tTerminalCase{"short_80x12", 80, 12, 0, 0},
                                           tTerminalCase{"standard_80x40", 80, 40, 0, 0},
                                           tTerminalCase{"resized_80x40_to_60x40", 80, 40, 60, 40}),
                         [](const ::testing::TestParamInfo<tTerminalCase>& info) { return info.param.name; });

// A Ctrl-C typed before the first block is drawn, at two moments Corvane's own output marks: its
// banner (no session begins) and its settings summary (the session is starting; the first block is
// a second after it runs). The terminal model replays what it wrote with the echoed "^C": nothing of
// the "^C" is left and every line of the stop begins at column 0. Catches a return to column 0 sent
// only as part of erasing a block, where no block stands, and the banner written a line at a time
// (the "^C" lands between its lines, ahead of the second).
TEST_F(CorvaneConsoleE2e, CtrlCBeforeTheFirstBlock) {
    const struct {
        const char* moment;
        const char* text;  // typed once this is written
    } rows[] = {
        {"banner", "Halvane Command Line Utility"},
        {"settings summary", "Save to File :-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        const tTerminalChild child = StartOnTerminal("corvane", {"/p", TestProfile().string()}, 80, 24);
        ASSERT_GT(child.pid, 0);
        std::string output;
        ReadUntil(child.terminal, output, [&row](const std::string& s) { return Contains(s, row.text); });
        ASSERT_TRUE(Contains(output, row.text)) << output;
        ASSERT_TRUE(TypeOnTerminal(child.terminal, "\x03"));
        ReadUntil(child.terminal, output, [](const std::string& s) { return Contains(s, "Closing Application."); });
        EXPECT_EQ(ExitCode(child.pid), 0) << output;
        close(child.terminal);
        // The moment holds: the terminal echoed the "^C" and no block came before or after it.
        ASSERT_TRUE(Contains(output, "^C")) << output;
        ASSERT_FALSE(Contains(output, kTitle)) << output;
        TerminalModel terminal(80, 24);
        terminal.Feed(output);
        EXPECT_EQ(terminal.Copies("^C"), 0u) << terminal.Text();
        EXPECT_EQ(terminal.Copies("Closing Application."), 1u) << terminal.Text();
        EXPECT_EQ(ShiftedLines(terminal.Rows()), "") << terminal.Text();
        EXPECT_TRUE(terminal.unknown.empty()) << terminal.unknown.front();
    }
}

TEST_F(CorvaneConsoleE2e, NoBlockOnAPipe) {
    const tChild child = Start("corvane", {"/p", TestProfile().string()});
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a few ticks
    kill(child.pid, SIGINT);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "Video Settings :-")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Encoding Statistics")) << run.output;
    EXPECT_FALSE(Contains(run.output, "\x1B")) << run.output;
}

}  // namespace
