// ncurses_frames: the peer for dialward's frame sizes. It draws a sequence of screens with
// ncurses, one refresh each, on a pseudo-terminal of its own, and writes what each refresh sent
// (the last one with endwin's hand-back), as the terminal received it.
//
// usage: ncurses_frames TERM SCREENS OUT
//
// SCREENS (written by dialward_bench from dialward's own frames, read through libvterm):
//   size ROWS COLS
//   screen NAME             then ROWS lines of COLS cells, each "FG,BG,FLAGS,HEX" apart by
//   cursor ROW COL VISIBLE  spaces: palette indices (-1 the default), bold 1 | blink 2, the
//                           glyph's UTF-8 bytes in hex
// OUT: for each screen, "NAME BYTES\n" and then the bytes themselves.
//
// ncurses gets every help it has: scrolling by the terminal (idlok), its own cursor optimiser,
// the terminal's modes as ncurses sets them. Its entry loses smcup/rmcup, which dialward never
// sends (the last screen stays after the run), so the alternate screen costs it nothing.
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Cell {
  int fg = -1, bg = -1, flags = 0;
  std::string text = " ";
};

struct Shot {
  std::string name;
  std::vector<std::vector<Cell>> cells;
  int row = 0, col = 0, visible = 1;
};

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

bool read_shots(const char* path, int& rows, int& cols, std::vector<Shot>& shots) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word >> rows >> cols) || word != "size") return false;
  while (in >> word) {
    if (word == "screen") {
      Shot shot;
      in >> shot.name;
      std::getline(in, word);
      for (int r = 0; r < rows; ++r) {
        std::string line;
        std::getline(in, line);
        std::istringstream cells(line);
        std::vector<Cell> row;
        for (std::string item; cells >> item;) {
          Cell cell;
          char hex[64] = {};
          if (std::sscanf(item.c_str(), "%d,%d,%d,%63s", &cell.fg, &cell.bg, &cell.flags, hex) !=
              4) {
            return false;
          }
          cell.text = unhex(hex);
          row.push_back(cell);
        }
        if (static_cast<int>(row.size()) != cols) return false;
        shot.cells.push_back(row);
      }
      shots.push_back(shot);
    } else if (word == "cursor" && !shots.empty()) {
      in >> shots.back().row >> shots.back().col >> shots.back().visible;
    } else {
      return false;
    }
  }
  return true;
}

// Everything the terminal has received so far: read until it has been quiet a while.
std::string drain(int master) {
  std::string bytes;
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ncurses_frames TERM SCREENS OUT\n");
    return 2;
  }
  int rows = 0, cols = 0;
  std::vector<Shot> shots;
  if (!read_shots(argv[2], rows, cols, shots) || shots.empty()) {
    std::fprintf(stderr, "ncurses_frames: cannot read %s\n", argv[2]);
    return 2;
  }
  setlocale(LC_ALL, "C.UTF-8");
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("ncurses_frames: openpty");
    return 2;
  }
  // Only the terminal's own size counts, as for dialward.
  unsetenv("LINES");
  unsetenv("COLUMNS");
  // The entry without the alternate screen, compiled into a directory of this run's own.
  char dir[] = "/tmp/ncurses-frames-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("ncurses_frames: mkdtemp");
    return 2;
  }
  const std::string entry = std::string(dir) + "/entry.src";
  const std::string make_entry = "infocmp -x -1 '" + std::string(argv[1]) +
                                 "' | grep -Ev '^[[:space:]]*(smcup|rmcup)=' > " + entry +
                                 " && tic -x -o " + dir + " " + entry + " 2>/dev/null";
  const bool made = std::system(make_entry.c_str()) == 0;
  if (made) setenv("TERMINFO", dir, 1);
  FILE* out = fdopen(slave, "w");
  FILE* in = fdopen(dup(slave), "r");
  SCREEN* screen = newterm(argv[1], out, in);
  if (!screen) {
    std::fprintf(stderr, "ncurses_frames: no terminal %s\n", argv[1]);
    return 2;
  }
  set_term(screen);
  std::system(("rm -rf " + std::string(dir)).c_str());
  if (!made) {
    std::fprintf(stderr, "ncurses_frames: no infocmp and tic to leave out the alternate screen\n");
    return 2;
  }
  idlok(stdscr, TRUE);
  const bool colours = has_colors();
  if (colours) {
    start_color();
    use_default_colors();
  }
  std::map<std::pair<int, int>, short> pairs;
  auto pair_of = [&](int fg, int bg) -> short {
    if (!colours || (fg < 0 && bg < 0)) return 0;
    auto [it, added] = pairs.try_emplace({fg, bg}, static_cast<short>(pairs.size() + 1));
    if (added) init_pair(it->second, static_cast<short>(fg), static_cast<short>(bg));
    return it->second;
  };

  std::ofstream result(argv[3], std::ios::binary);
  for (size_t i = 0; i < shots.size(); ++i) {
    const Shot& shot = shots[i];
    for (int r = 0; r < rows; ++r) {
      std::vector<cchar_t> line(static_cast<size_t>(cols) + 1);
      for (int c = 0; c < cols; ++c) {
        const Cell& cell = shot.cells[static_cast<size_t>(r)][static_cast<size_t>(c)];
        wchar_t glyph[2] = {L' ', 0};
        std::mbstate_t state{};
        if (std::mbrtowc(&glyph[0], cell.text.data(), cell.text.size(), &state) >
            cell.text.size()) {
          glyph[0] = L'?';
        }
        attr_t attrs = A_NORMAL;
        if (cell.flags & 1) attrs |= A_BOLD;
        if (cell.flags & 2) attrs |= A_BLINK;
        setcchar(&line[static_cast<size_t>(c)], glyph, attrs, pair_of(cell.fg, cell.bg), nullptr);
      }
      mvadd_wchnstr(r, 0, line.data(), cols);
    }
    move(shot.row, shot.col);
    curs_set(shot.visible);
    refresh();
    if (i + 1 == shots.size()) endwin();
    const std::string bytes = drain(master);
    result << shot.name << ' ' << bytes.size() << '\n' << bytes;
  }
  delscreen(screen);
  return result ? 0 : 1;
}
