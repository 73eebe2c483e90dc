// TextEdit with style runs: line breaking, drawing, scrolling, editing.
#include "toolbox/textedit.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "qd_internal.h"
#include "toolbox/events.h"
#include "toolbox/memory.h"

namespace tb {
namespace {

// Records made by TEStyleNew and not yet disposed. Public calls look a handle up here before they
// touch it, so a null or disposed one is ignored.
std::set<TEHandle> gLive;

// Returns a copy, so callers can edit it or keep reading it while the handle is resized.
std::string Text(TEHandle te) {
  if (!te->hText || !*te->hText) return {};
  return std::string(reinterpret_cast<const char*>(*te->hText), std::size_t(te->teLength));
}

void StoreText(TEHandle te, const std::string& s) {
  SetHandleSize(te->hText, Size(s.size()));
  // If the handle cannot be resized, both the bytes and teLength keep their old values. The length
  // changes only after the copy, so the two stay in step.
  if (MemError() != noErr) return;
  if (!s.empty()) std::memcpy(*te->hText, s.data(), s.size());
  te->teLength = std::int32_t(s.size());
}

// The last run starting at or before `offset` (runs are sorted by start; a
// long styled text such as a trace log has thousands of them).
std::size_t RunIndexAt(TEHandle te, std::int32_t offset) {
  if (te->runs.size() < 2) return 0;
  // The search skips the first run, so the result is at least 0 even for an offset before it. With
  // runs starting at 0, 5 and 9, offset 4 gives run 0 and offset 5 gives run 1.
  auto after = std::upper_bound(te->runs.begin() + 1, te->runs.end(), offset,
                                [](std::int32_t at, const StyleRun& r) { return at < r.startChar; });
  return std::size_t(after - te->runs.begin()) - 1;
}

// Runs store no length: each one ends where the next starts, and the last ends with the text.
std::int32_t RunEnd(TEHandle te, std::size_t i) {
  return i + 1 < te->runs.size() ? te->runs[i + 1].startChar : te->teLength;
}

bool SameStyle(const TextStyle& a, const TextStyle& b) {
  return a.tsFont == b.tsFont && a.tsFace == b.tsFace && a.tsSize == b.tsSize && a.tsColor.red == b.tsColor.red &&
         a.tsColor.green == b.tsColor.green && a.tsColor.blue == b.tsColor.blue;
}

// Restores the rules the other code counts on after runs were edited: starts lie within the text,
// there is at least one run, the first starts at 0, and neighbours differ in style. For ten bytes
// with runs 0 A, 4 A, 4 B and 7 B, the empty second run goes and the last one merges, leaving 0 A
// and 4 B.
void NormaliseRuns(TEHandle te) {
  std::vector<StyleRun> out;
  for (std::size_t i = 0; i < te->runs.size(); ++i) {
    StyleRun r = te->runs[i];
    r.startChar = std::clamp(r.startChar, 0, te->teLength);
    std::int32_t end = i + 1 < te->runs.size() ? std::clamp(te->runs[i + 1].startChar, 0, te->teLength) : te->teLength;
    if (end <= r.startChar && !(out.empty() && i + 1 == te->runs.size())) {
      if (out.empty() && i + 1 == te->runs.size()) out.push_back(r);
      continue;
    }
    // Skipping the run is enough to merge it, as the one before it now reaches to the next start.
    if (!out.empty() && SameStyle(out.back().style, r.style)) continue;
    out.push_back(r);
  }
  if (out.empty()) out.push_back({0, te->runs.empty() ? TextStyle{} : te->runs[0].style});
  out[0].startChar = 0;
  te->runs = out;
}

// Splits the run containing offset so that a run starts at offset.
void SplitAt(TEHandle te, std::int32_t offset) {
  // Nothing is split at either end of the text, as that would leave an empty run.
  if (offset <= 0 || offset >= te->teLength) return;
  std::size_t i = RunIndexAt(te, offset);
  if (te->runs[i].startChar == offset) return;
  StyleRun r{offset, te->runs[i].style};
  te->runs.insert(te->runs.begin() + std::ptrdiff_t(i + 1), r);
}

int Width(const std::string& s, std::int32_t a, std::int32_t b, const TextStyle& st) {
  if (b <= a) return 0;
  return qdi::TextPixelWidth(st.tsFont, st.tsFace, st.tsSize, BytesToUtf8(s.data() + a, std::size_t(b - a)));
}

// Width of text [a, b) across style runs.
int SpanWidth(TEHandle te, const std::string& s, std::int32_t a, std::int32_t b) {
  int w = 0;
  while (a < b) {
    std::size_t ri = RunIndexAt(te, a);
    std::int32_t e = std::min(b, RunEnd(te, ri));
    // Guarantees progress: if the run does not reach past `a`, the rest is measured in its style
    // and the loop ends.
    if (e <= a) e = b;
    w += Width(s, a, e, te->runs[ri].style);
    a = e;
  }
  return w;
}

// Skips the UTF-8 continuation bytes, those of the form 10xxxxxx. For an é stored as C3 A9 at 0
// the result is 2; at or past the end it is the text's length.
std::int32_t NextCharEnd(const std::string& s, std::int32_t at) {
  std::int32_t n = std::int32_t(s.size());
  if (at >= n) return n;
  ++at;
  while (at < n && (Byte(s[std::size_t(at)]) & 0xC0) == 0x80) ++at;
  return at;
}

void LineMetrics(TEHandle te, std::int32_t a, std::int32_t b, std::int16_t* height, std::int16_t* ascent) {
  int h = 0, asc = 0;
  // The last run is looked up at b - 1, so one that starts exactly at the line's end does not make
  // the line taller. The max keeps an empty range on the run at `a`.
  std::size_t r0 = RunIndexAt(te, a), r1 = RunIndexAt(te, std::max(a, b - 1));
  for (std::size_t i = r0; i <= r1 && i < te->runs.size(); ++i) {
    FontInfo fi;
    qdi::FontMetrics(te->runs[i].style.tsFont, te->runs[i].style.tsFace, te->runs[i].style.tsSize, &fi);
    h = std::max(h, fi.ascent + fi.descent + fi.leading);
    asc = std::max(asc, int(fi.ascent));
  }
  *height = std::int16_t(h);
  *ascent = std::int16_t(asc);
}

void Redraw(TEHandle te) { TEUpdate(&te->viewRect, te); }

}  // namespace

static void CalcFrom(TEHandle te, std::int32_t from);

// The first run takes font, face, size and colour from the current port, and the record keeps that
// port for all later drawing. The caller releases the record with TEDispose.
TEHandle TEStyleNew(const Rect* destRect, const Rect* viewRect) {
  auto* te = new TERec;
  te->destRect = *destRect;
  te->viewRect = *viewRect;
  te->inPort = GetPort();
  te->hText = NewHandle(0);
  TextStyle st;
  if (te->inPort) {
    st.tsFont = te->inPort->txFont;
    st.tsFace = te->inPort->txFace;
    st.tsSize = te->inPort->txSize;
    st.tsColor = te->inPort->fgColor;
  }
  te->runs.push_back({0, st});
  // Must come before TECalText, which ignores records that are not in the set.
  gLive.insert(te);
  TECalText(te);
  return te;
}

TEHandle TENew(const Rect* destRect, const Rect* viewRect) {
  TEHandle te = TEStyleNew(destRect, viewRect);
  te->styled = false;
  return te;
}

void TEDispose(TEHandle te) {
  if (!gLive.count(te)) return;
  DisposeHandle(te->hText);
  // Once the entry is gone, a second TEDispose on the same handle returns at the check above.
  gLive.erase(te);
  delete te;
}

// The whole new text gets the first run's style, and the caret goes to its end. Lines are
// recomputed but nothing is drawn here, so the caller has to update the view.
void TESetText(const void* text, std::int32_t length, TEHandle te) {
  if (!gLive.count(te) || length < 0) return;
  StoreText(te, std::string(static_cast<const char*>(text), std::size_t(length)));
  te->runs.resize(1);
  te->runs[0].startChar = 0;
  te->selStart = te->selEnd = te->teLength;
  TECalText(te);
}

// Hands out the record's own handle and not a copy; it is disposed together with the record.
Handle TEGetText(TEHandle te) { return gLive.count(te) ? te->hText : nullptr; }

void TEStyleInsert(const void* text, std::int32_t length, const TextStyle* style, TEHandle te) {
  if (!gLive.count(te) || length <= 0 || !text) return;
  std::string s = Text(te);
  std::int32_t a = std::clamp(std::min(te->selStart, te->selEnd), 0, te->teLength);
  std::int32_t b = std::clamp(std::max(te->selStart, te->selEnd), 0, te->teLength);
  // Typing over a selection deletes it first. That changes text, runs and teLength, so `s` is read
  // again.
  if (b > a) {
    te->selStart = a;
    te->selEnd = b;
    TEDelete(te);
    s = Text(te);
  }
  // Without a given style the text continues the style of the byte before it, so typing at the
  // border of two runs extends the left one. A style pending from TESetStyle takes precedence over
  // that, and is dropped after this insertion in either case.
  TextStyle st = style ? *style : te->runs[RunIndexAt(te, a > 0 ? a - 1 : 0)].style;
  if (!style && te->hasNullStyle) st = te->nullStyle;
  te->hasNullStyle = false;
  s.insert(std::size_t(a), static_cast<const char*>(text), std::size_t(length));
  bool wasEmpty = te->teLength == 0;
  StoreText(te, s);
  if (wasEmpty) {
    te->runs.assign(1, {0, st});
  } else {
    // Shift the runs after the insertion point, then mark the inserted span.
    std::size_t ri = RunIndexAt(te, a > 0 ? a - 1 : 0);
    // Run ri holds the byte before the insertion and simply grows. With runs 0 A and 5 B, three
    // bytes inserted at 5 move B to 8.
    for (std::size_t i = ri + 1; i < te->runs.size(); ++i)
      if (te->runs[i].startChar >= a) te->runs[i].startChar += length;
    // Another style needs its own run. Inserting three bytes of C at 4 into a single run A of ten
    // bytes gives 0 A, 4 C and 7 A.
    if (!SameStyle(te->runs[ri].style, st)) {
      StyleRun after{a + length, te->runs[ri].style};
      std::size_t at = ri + 1;
      if (a == 0) {
        te->runs.insert(te->runs.begin(), {0, st});
        te->runs[1].startChar = length;
      } else {
        te->runs.insert(te->runs.begin() + std::ptrdiff_t(at), {a, st});
        // The rest of the old run needs a new start only if text follows and no run already begins
        // there. teLength is already the new length at this point.
        if (a + length < te->teLength &&
            (at + 1 >= te->runs.size() || te->runs[at + 1].startChar != a + length))
          te->runs.insert(te->runs.begin() + std::ptrdiff_t(at + 1), after);
      }
    }
  }
  NormaliseRuns(te);
  te->selStart = te->selEnd = a + length;
  CalcFrom(te, a);
  Redraw(te);
}

void TEInsert(const void* text, std::int32_t length, TEHandle te) { TEStyleInsert(text, length, nullptr, te); }

// Whether [a, b) runs from a line start at the text's start or after a line
// break to a line start after a line break: then no other line's breaks
// change (a log that drops lines from its top needs no recomputation).
static bool DeletesWholeLines(TEHandle te, std::int32_t a, std::int32_t b) {
  const Handle h = te->hText;
  if (h == nullptr || te->lineStarts.size() < 2) return false;
  // Reads the old text, so this test has to run before the deletion is stored.
  auto isBreak = [&](std::int32_t at) {
    const char c = char((*h)[at]);
    return c == '\r' || c == '\n';
  };
  // A wrapped line also begins at a line start, but its position depends on the text before it;
  // only starts behind a real break qualify. The caller guarantees b > a, so b - 1 is a valid
  // offset.
  if ((a > 0 && !isBreak(a - 1)) || !isBreak(b - 1)) return false;
  const auto& starts = te->lineStarts;
  const auto end = starts.end() - 1;  // the last entry is the text's length
  return std::binary_search(starts.begin(), end, a) && std::binary_search(starts.begin(), end, b);
}

// The line table after deleting the whole lines [a, b): their entries go and
// the starts after them move back.
static void DropLines(TEHandle te, std::int32_t a, std::int32_t b) {
  auto& starts = te->lineStarts;
  // Both offsets are known to be in the table, so these searches give their exact line numbers.
  // They are taken before any erase because all three vectors are cut with the same indexes.
  const auto first = std::size_t(std::lower_bound(starts.begin(), starts.end() - 1, a) - starts.begin());
  const auto last = std::size_t(std::lower_bound(starts.begin(), starts.end() - 1, b) - starts.begin());
  starts.erase(starts.begin() + std::ptrdiff_t(first), starts.begin() + std::ptrdiff_t(last));
  te->lineHeights.erase(te->lineHeights.begin() + std::ptrdiff_t(first),
                        te->lineHeights.begin() + std::ptrdiff_t(last));
  te->lineAscents.erase(te->lineAscents.begin() + std::ptrdiff_t(first),
                        te->lineAscents.begin() + std::ptrdiff_t(last));
  // For "ab\ncd\nef" the starts are 0, 3, 6 and the closing 8. Deleting [0, 3) leaves 3, 6, 8,
  // which become 0, 3, 5.
  for (std::size_t i = first; i < starts.size(); ++i) starts[i] -= b - a;
  te->nLines = std::int16_t(std::min<std::size_t>(starts.size() - 1, 32767));
}

void TEDelete(TEHandle te) {
  if (!gLive.count(te)) return;
  std::int32_t a = std::clamp(std::min(te->selStart, te->selEnd), 0, te->teLength);
  std::int32_t b = std::clamp(std::max(te->selStart, te->selEnd), 0, te->teLength);
  if (b <= a) return;
  std::string s = Text(te);
  s.erase(std::size_t(a), std::size_t(b - a));
  // Kept so that a text emptied by this deletion goes on with the style it began with.
  TextStyle first = te->runs[0].style;
  // Runs behind the cut move back and those starting inside it move to `a`. Deleting [3, 6) from
  // runs 0 A, 4 B and 9 C gives 0 A, 3 B and 6 C. Several runs may meet at `a`; NormaliseRuns then
  // drops the empty ones.
  for (StyleRun& r : te->runs) {
    if (r.startChar >= b)
      r.startChar -= b - a;
    else if (r.startChar > a)
      r.startChar = a;
  }
  const std::int32_t oldLength = te->teLength;
  bool wholeLines = DeletesWholeLines(te, a, b);
  StoreText(te, s);
  // If storing failed, the old text is still there and the line table must not be shortened.
  wholeLines = wholeLines && te->teLength == oldLength - (b - a);
  if (te->teLength == 0) te->runs.assign(1, {0, first});
  NormaliseRuns(te);
  te->selStart = te->selEnd = a;
  // Emptied text goes through CalcFrom even for whole lines, because that also sets nLines to 0.
  if (wholeLines && te->teLength > 0) {
    DropLines(te, a, b);
  } else {
    CalcFrom(te, a);
  }
  Redraw(te);
}

void TEKey(char key, TEHandle te) {
  if (!gLive.count(te)) return;
  Byte ch = Byte(key);
  std::string s = Text(te);
  if (ch == kBackspaceChar) {
    // With only a caret, the selection is first widened over the character before it and then
    // deleted as usual. Stepping back passes continuation bytes, so a two-byte character goes in
    // one keystroke. At offset 0 the range stays empty and TEDelete does nothing.
    if (te->selStart == te->selEnd && te->selStart > 0) {
      std::int32_t p = te->selStart - 1;
      while (p > 0 && (Byte(s[std::size_t(p)]) & 0xC0) == 0x80) --p;
      te->selStart = p;
    }
    TEDelete(te);
  } else if (ch == kLeftArrowChar) {
    std::int32_t p = std::max(0, std::min(te->selStart, te->selEnd) - (te->selStart == te->selEnd ? 1 : 0));
    TESetSelect(p, p, te);
  } else if (ch == kRightArrowChar) {
    // With a selection the arrow only collapses it to its right edge; the caret steps over a
    // character when nothing was selected.
    std::int32_t p = std::max(te->selStart, te->selEnd);
    if (te->selStart == te->selEnd) p = NextCharEnd(s, p);
    TESetSelect(p, p, te);
  } else if (ch >= 0x20 || ch == kReturnChar || ch == kTabChar) {
    TEInsert(&key, 1, te);
  }
}

// Both ends are clamped but not ordered: selStart may lie after selEnd, as when TEClick extends to
// the left. Code that needs a range takes the min and max itself.
void TESetSelect(std::int32_t selStart, std::int32_t selEnd, TEHandle te) {
  if (!gLive.count(te)) return;
  te->selStart = std::clamp(selStart, 0, te->teLength);
  te->selEnd = std::clamp(selEnd, 0, te->teLength);
  // An inactive record shows neither caret nor selection, so it needs no redraw.
  if (te->active) Redraw(te);
}

void TESetStyle(std::int16_t mode, const TextStyle* style, bool redraw, TEHandle te) {
  if (!gLive.count(te) || !style) return;
  std::int32_t a = std::min(te->selStart, te->selEnd), b = std::max(te->selStart, te->selEnd);
  auto apply = [&](TextStyle& st) {
    if (mode & doFont) st.tsFont = style->tsFont;
    if (mode & doFace) st.tsFace = style->tsFace;
    if (mode & doSize) st.tsSize = style->tsSize;
    if (mode & doColor) st.tsColor = style->tsColor;
  };
  if (a == b) {
    // Successive calls add up: setting the face and then the size keeps both, since the second
    // starts from the pending style.
    TextStyle st = te->hasNullStyle ? te->nullStyle : te->runs[RunIndexAt(te, a > 0 ? a - 1 : 0)].style;
    apply(st);
    te->nullStyle = st;
    te->hasNullStyle = true;
    // Empty text has no byte to carry the style, so its single run takes it at once.
    if (te->teLength == 0) te->runs.assign(1, {0, st});
    return;
  }
  // After the two splits each run lies wholly inside or wholly outside the selection. With one run
  // of ten bytes and 3 to 7 selected, the runs start at 0, 3 and 7, and only the middle one
  // changes.
  SplitAt(te, a);
  SplitAt(te, b);
  for (std::size_t i = 0; i < te->runs.size(); ++i) {
    std::int32_t s = te->runs[i].startChar, e = RunEnd(te, i);
    if (s >= a && e <= b) apply(te->runs[i].style);
  }
  NormaliseRuns(te);
  // New fonts or sizes change widths and heights, so the lines are broken again from the start.
  TECalText(te);
  if (redraw) Redraw(te);
}

void TEGetStyleAt(std::int32_t offset, TextStyle* style, TEHandle te) {
  if (!gLive.count(te)) return;
  *style = te->runs[RunIndexAt(te, std::clamp(offset, 0, te->teLength))].style;
}

// Recomputes the line breaks from the line before the one holding `from`
// (lines before it cannot change), so appending to a long text stays cheap.
static void CalcFrom(TEHandle te, std::int32_t from) {
  std::string s = Text(te);
  std::size_t keep = 0;
  if (from > 0 && te->lineStarts.size() > 1) {
    std::size_t line = std::size_t(
        std::upper_bound(te->lineStarts.begin(), te->lineStarts.end() - 1, from) - te->lineStarts.begin());
    // The line before is redone as well because a word shortened at a line's start may now fit on
    // it. With starts 0, 10, 20 and `from` at 25, the search gives 3, so one line is kept and
    // breaking resumes at 10.
    keep = line >= 2 ? line - 2 : 0;
    if (keep > te->lineHeights.size()) keep = 0;
  }
  // Has to be read before the resize below cuts this entry off.
  std::int32_t lineStart = keep > 0 ? te->lineStarts[keep] : 0;
  te->lineStarts.resize(keep);
  te->lineHeights.resize(keep);
  te->lineAscents.resize(keep);
  int width = std::max(1, int(RectWidth(te->destRect)));
  std::int32_t n = te->teLength;
  auto finish = [&](std::int32_t start, std::int32_t end) {
    te->lineStarts.push_back(start);
    std::int16_t h, asc;
    // An empty line still gets the height of the run at its start.
    LineMetrics(te, start, std::max(end, start + 1), &h, &asc);
    te->lineHeights.push_back(h);
    te->lineAscents.push_back(asc);
  };
  while (lineStart < n) {
    std::int32_t i = lineStart;
    int lineWidth = 0;
    std::int32_t breakAt = -1;
    while (i < n) {
      if (s[std::size_t(i)] == '\r' || s[std::size_t(i)] == '\n') {
        // CR LF is one line end, as are a lone CR and a lone LF.
        bool crlf = s[std::size_t(i)] == '\r' && i + 1 < n && s[std::size_t(i) + 1] == '\n';
        breakAt = i + (crlf ? 2 : 1);
        break;
      }
      // Next token: a word and the blanks after it.
      std::int32_t e = i;
      while (e < n && s[std::size_t(e)] != ' ' && s[std::size_t(e)] != '\r' && s[std::size_t(e)] != '\n') e = NextCharEnd(s, e);
      std::int32_t wordEnd = e;
      while (e < n && s[std::size_t(e)] == ' ') ++e;
      // The word is tested without its trailing blanks, so blanks may hang over the right edge and
      // do not force a wrap.
      int w = SpanWidth(te, s, i, wordEnd);
      // With a width of 100, tokens of 40 and 40 fit and a word of 30 then moves to the next line.
      // The second condition keeps the first token here, since breaking at the line's own start
      // would make no progress.
      if (lineWidth + w > width && i > lineStart) {
        breakAt = i;
        break;
      }
      if (w > width && i == lineStart) {
        // A word wider than the line is broken between characters.
        std::int32_t c = i;
        int cw = 0;
        while (c < wordEnd) {
          std::int32_t nc = NextCharEnd(s, c);
          int x = SpanWidth(te, s, c, nc);
          // At least one character is taken even if it alone is too wide, so each line advances.
          if (cw + x > width && c > i) break;
          cw += x;
          c = nc;
        }
        // Characters measured singly can add up to less than the whole word; if all of them fit,
        // the word is treated as an ordinary token.
        if (c < wordEnd) {
          breakAt = c;
          break;
        }
      }
      lineWidth += SpanWidth(te, s, i, e);
      i = e;
    }
    if (breakAt < 0) breakAt = n;
    finish(lineStart, breakAt);
    lineStart = breakAt;
  }
  // Empty text and text ending in a break get one more empty line, where the caret can stand.
  if (n == 0 || s[std::size_t(n - 1)] == '\r' || s[std::size_t(n - 1)] == '\n') finish(n, n);
  te->nLines = std::int16_t(std::min<std::size_t>(te->lineStarts.size(), 32767));
  // The closing entry makes lineStarts one longer than lineHeights, so drawing and hit testing can
  // read lineStarts[li + 1] as the end of any line.
  te->lineStarts.push_back(n);
  if (n == 0) te->nLines = 0;
}

// Rebuilds the whole line table; needed when the width of destRect has changed, which the table
// does not notice by itself.
void TECalText(TEHandle te) {
  if (!gLive.count(te)) return;
  CalcFrom(te, 0);
}

void TEUpdate(const Rect* rUpdate, TEHandle te) {
  if (!gLive.count(te) || !te->inPort) return;
  Rect area;
  // Drawing is limited to the part of the update area inside viewRect; without an overlap nothing
  // happens.
  if (!SectRect(rUpdate ? rUpdate : &te->viewRect, &te->viewRect, &area)) return;
  cairo_t* cr = qdi::BeginDraw(te->inPort);
  if (!cr) return;
  cairo_rectangle(cr, area.left, area.top, RectWidth(area), RectHeight(area));
  cairo_clip(cr);
  qdi::SetColor(cr, te->inPort->bkColor);
  cairo_paint(cr);
  std::string s = Text(te);
  int y = te->destRect.top;
  std::int32_t selA = std::min(te->selStart, te->selEnd), selB = std::max(te->selStart, te->selEnd);
  std::size_t lines = te->lineHeights.size();
  for (std::size_t li = 0; li < lines; ++li) {
    int h = te->lineHeights[li];
    if (y >= area.bottom) break;
    if (y + h > area.top) {
      std::int32_t a = te->lineStarts[li], b = te->lineStarts[li + 1];
      std::int32_t visEnd = b;
      while (visEnd > a && (s[std::size_t(visEnd - 1)] == '\r' || s[std::size_t(visEnd - 1)] == '\n')) --visEnd;
      int x = te->destRect.left;
      int baseline = y + te->lineAscents[li];
      std::int32_t p = a;
      while (p < visEnd) {
        std::size_t ri = RunIndexAt(te, p);
        std::int32_t e = std::min(visEnd, RunEnd(te, ri));
        // Same guard as in SpanWidth: a run that does not reach past `p` must not stall the loop.
        if (e <= p) e = visEnd;
        const TextStyle& st = te->runs[ri].style;
        std::string seg = BytesToUtf8(s.data() + p, std::size_t(e - p));
        int w = qdi::TextPixelWidth(st.tsFont, st.tsFace, st.tsSize, seg);
        // The highlight is painted per style segment and before its text, so the letters stay on
        // top. For a segment 10 to 20 and a selection 15 to 30, it covers only 15 to 20.
        if (te->active && selB > selA && p < selB && e > selA) {
          int sx = x + SpanWidth(te, s, p, std::max(p, selA));
          int ex = x + SpanWidth(te, s, p, std::min(e, selB));
          cairo_set_source_rgb(cr, 0.69, 0.78, 1.0);
          cairo_rectangle(cr, sx, y, ex - sx, h);
          cairo_fill(cr);
        }
        qdi::DrawTextAt(cr, x, baseline, st.tsFont, st.tsFace, st.tsSize, st.tsColor, seg);
        x += w;
        p = e;
      }
      // An offset at a wrap belongs to the line that starts there, so the caret appears once. Only
      // the last line also accepts the offset at its end.
      if (te->active && selA == selB && selA >= a && (selA < b || li + 1 == lines)) {
        int cx = te->destRect.left + SpanWidth(te, s, a, selA);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, cx, y, 1, h);
        cairo_fill(cr);
      }
    }
    // Lines above the area are not drawn, but their height still has to be counted to place the
    // next ones.
    y += h;
  }
  qdi::EndDraw(cr);
}

void TEScroll(std::int16_t dh, std::int16_t dv, TEHandle te) {
  if (!gLive.count(te)) return;
  // Scrolling moves the text's rectangle while viewRect stays. Its width does not change, so the
  // line breaks remain valid.
  OffsetRect(&te->destRect, dh, dv);
  Redraw(te);
}

void TEActivate(TEHandle te) {
  if (!gLive.count(te)) return;
  te->active = true;
  Redraw(te);
}

void TEDeactivate(TEHandle te) {
  if (!gLive.count(te)) return;
  te->active = false;
  Redraw(te);
}

// A point above the text counts as the first line and one below it as the last. The line's break
// characters are excluded, so a click far to the right lands before them.
std::int32_t TEGetOffset(Point pt, TEHandle te) {
  if (!gLive.count(te) || te->lineHeights.empty()) return 0;
  std::string s = Text(te);
  int y = te->destRect.top;
  std::size_t li = 0;
  while (li + 1 < te->lineHeights.size() && pt.v >= y + te->lineHeights[li]) y += te->lineHeights[li++];
  std::int32_t a = te->lineStarts[li], b = te->lineStarts[li + 1];
  while (b > a && (s[std::size_t(b - 1)] == '\r' || s[std::size_t(b - 1)] == '\n')) --b;
  std::int32_t p = a;
  int x = te->destRect.left;
  while (p < b) {
    std::int32_t n = NextCharEnd(s, p);
    int w = SpanWidth(te, s, p, n);
    // The nearer edge of the character wins: for one 8 pixels wide starting at 10, a click at 13
    // gives the offset before it and one at 14 the offset after it.
    if (pt.h < x + w / 2) break;
    x += w;
    p = n;
  }
  return p;
}

void TEClick(Point pt, bool extend, TEHandle te) {
  if (!gLive.count(te)) return;
  std::int32_t off = TEGetOffset(pt, te);
  if (extend)
    TESetSelect(te->selStart, off, te);
  else
    TESetSelect(off, off, te);
  te->clikTime = TickCount();
}

std::int32_t TEGetHeight(std::int32_t endLine, std::int32_t startLine, TEHandle te) {
  if (!gLive.count(te)) return 0;
  if (startLine > endLine) std::swap(startLine, endLine);
  std::int32_t h = 0;
  for (std::int32_t l = std::max(1, startLine); l <= endLine && l <= std::int32_t(te->lineHeights.size()); ++l)
    h += te->lineHeights[std::size_t(l - 1)];
  return h;
}

}  // namespace tb
