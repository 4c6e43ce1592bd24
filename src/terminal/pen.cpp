// The pen: the colours and attributes a glyph is drawn in, changed in the fewest bytes.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "terminal/painter.h"

// The controls that change the pen to `want`: all off and then what it has, or only what
// it adds to the pen there is, whichever is shorter.
std::string Painter::pen_change(const Look& want) const {
  if (d.pen_known && d.pen == want) return {};
  std::string full = caps_->sgr0;
  if (want.bold) full += caps_->bold;
  if (want.blink) full += caps_->blink;
  if (want.fg >= 0) full += r_->control(CellRenderer::SETAF, want.fg);
  if (want.bg >= 0) full += r_->control(CellRenderer::SETAB, want.bg);
  const Look& pen = d.pen;
  if (!d.pen_known || (pen.bold && !want.bold) || (pen.blink && !want.blink) ||
      (pen.fg >= 0 && want.fg < 0) || (pen.bg >= 0 && want.bg < 0)) {
    return full;
  }
  std::string added;
  if (want.bold && !pen.bold) added += caps_->bold;
  if (want.blink && !pen.blink) added += caps_->blink;
  if (want.fg != pen.fg) added += r_->control(CellRenderer::SETAF, want.fg);
  if (want.bg != pen.bg) added += r_->control(CellRenderer::SETAB, want.bg);
  return wire(added) < wire(full) ? added : full;
}

void Painter::set_pen(const Look& want) {
  // Most glyphs are drawn in the pen of the one before.
  if (d.pen_known && d.pen == want) return;
  const std::string change = pen_change(want);
  if (!change.empty()) emit(change);
  d.pen = want;
  d.pen_known = true;
}

// A blank shows only its background: the pen keeps the rest if that is shorter.
void Painter::pen_for_blank(int8_t bg) {
  if (d.pen_known && d.pen.bg == bg) return;
  Look plain_look;
  plain_look.bg = bg;
  if (d.pen_known) {
    Look kept = d.pen;
    kept.bg = bg;
    if (wire(pen_change(kept)) < wire(pen_change(plain_look))) {
      set_pen(kept);
      return;
    }
  }
  set_pen(plain_look);
}
