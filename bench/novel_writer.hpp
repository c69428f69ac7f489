// A generated Chinese web novel for the TXT benchmarks: numbered chapters ("第十二章 ..."), paragraphs indented with
// full-width spaces, CRLF line ends, the odd quotation mark, number and astral character, drawn from a fixed
// pseudo-random sequence so every run writes the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/txt_decoding.hpp"

namespace brelm::bench {

// Common characters of Chinese fiction; the generator draws from them so that the text has GBK two-byte codes,
// full-width punctuation and the odd four-byte gb18030 character, as real novels have.
inline constexpr std::string_view CHARACTER_POOL =
    "的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然"
    "于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长"
    "儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感见明问力理尔点文几定本公特做外孩相西果"
    "走将月十实向声车全信重三机工物气每并别真打太新比才便夫再书部水像眼等体却加电主界门利海受听表德少克代员许"
    "先口由死安写性马光白或住难望教命花结乐色更拉东神记处让母父应直字场平报友关放至张认接告入笑内英军候民岁往何"
    "度山觉路带万男边风解叫任金快原吃妈变通师立象数四失满战远格士音轻目条呢病始达深完今提求清王化空业思切怎非找"
    "片罗钱吗语元喜曾离飞科言干流欢约各即指合反题必该论交终林请医晚制球决传画保读运及则房早院量苦火布品近坐"
    "产答星精视五连司巴奇管类未朋且婚台夜青北队久乎越观落尽形影红爸百令周吧识步希亚术留市半热送兴造谈容极随演收"
    "𠀋𠂇";
inline constexpr std::string_view CHINESE_DIGITS[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

inline std::string chinese_number(unsigned n) {
  static constexpr std::string_view UNITS[] = {"", "十", "百", "千"};
  std::string out;
  const std::string digits = std::to_string(n);
  bool pending_zero = false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const unsigned d = static_cast<unsigned>(digits[i] - '0');
    const std::size_t unit = digits.size() - 1 - i;
    if (d == 0) {
      pending_zero = !out.empty();
      continue;
    }
    if (pending_zero) out += CHINESE_DIGITS[0];
    pending_zero = false;
    if (!(d == 1 && unit == 1 && i == 0)) out += CHINESE_DIGITS[d];
    out += UNITS[unit];
  }
  return out;
}

class NovelWriter {
 public:
  std::string write(std::size_t utf8_bytes) {
    pool_positions();
    std::string text;
    text.reserve(utf8_bytes + 4096);
    unsigned chapter = 1;
    while (text.size() < utf8_bytes) {
      text += "第" + chinese_number(chapter++) + "章 " + phrase(2 + next() % 6) + "\r\n\r\n";
      const unsigned paragraphs = 20 + next() % 30;
      for (unsigned p = 0; p < paragraphs; ++p) text += "\u3000\u3000" + paragraph() + "\r\n";
      text += "\r\n";
    }
    return text;
  }

 private:
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  void pool_positions() {
    for (std::size_t pos = 0; pos < CHARACTER_POOL.size();) {
      const std::size_t start = pos;
      next_code_point(CHARACTER_POOL, pos);
      characters_.push_back(CHARACTER_POOL.substr(start, pos - start));
    }
  }
  std::string phrase(unsigned length) {
    std::string out;
    for (unsigned i = 0; i < length; ++i) out += characters_[next() % characters_.size()];
    return out;
  }
  std::string paragraph() {
    std::string out;
    const unsigned sentences = 2 + next() % 6;
    for (unsigned s = 0; s < sentences; ++s) {
      if (next() % 9 == 0) out += "“";
      out += phrase(4 + next() % 12) + "，" + phrase(3 + next() % 14);
      if (next() % 13 == 0) out += std::to_string(next() % 2000);
      out += next() % 5 == 0 ? "！" : "。";
    }
    return out;
  }

  std::uint32_t state_ = 20240601;
  std::vector<std::string_view> characters_;
};

}  // namespace brelm::bench
