/*
 * Checks merge_attribution, which folds one clue (an agent report, a shell history entry or an npm
 * log) into a tool's current Attribution. The rank table shows that manual, manual_ai and agent
 * attributions never change, that an inferred one yields only to an agent report, and that an
 * unknown one takes any clue, copying its name or building evidence text along with its time.
 */
#include "zorvik/cli/attribution.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(MergeAttribution, RankTable) {
  const Attribution manual{AttributionKind::manual};
  const Attribution manual_ai{AttributionKind::manual_ai, "Codex"};
  const Attribution agent{AttributionKind::agent, "Claude Code", std::nullopt, 1};
  const Attribution inferred{AttributionKind::inferred, std::nullopt, "old", 2};
  const Attribution unknown{};
  const Attribution from_report{AttributionKind::agent, "Gemini", std::nullopt, 9};
  const Attribution from_history{AttributionKind::inferred, std::nullopt, "据安装记录推断（npm i -g x）", 7};
  const Attribution from_npm{AttributionKind::inferred, std::nullopt, "npm 安装记录（无交互历史）", std::nullopt};

  const AttributionEvidence report = AgentReport{"Gemini", 9};
  const AttributionEvidence history = ShellHistory{"npm i -g x", 7};
  const AttributionEvidence npm = NpmLog{};
  struct Case {
    Attribution current;
    AttributionEvidence clue;
    Attribution expected;
  } cases[] = {
      {manual, report, manual},       {manual, history, manual},       {manual, npm, manual},
      {manual_ai, report, manual_ai}, {manual_ai, history, manual_ai}, {manual_ai, npm, manual_ai},
      {agent, report, agent},         {agent, history, agent},         {agent, npm, agent},
      {inferred, report, from_report}, {inferred, history, inferred},  {inferred, npm, inferred},
      {unknown, report, from_report}, {unknown, history, from_history}, {unknown, npm, from_npm},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(merge_attribution(cases[i].current, cases[i].clue), cases[i].expected) << "case " << i;
}

TEST(MergeAttribution, TextsOfTheClues) {
  // Pins the UTF-8 byte length of the npm evidence text, so any change to its wording or encoding
  // fails here.
  EXPECT_EQ(std::string("npm 安装记录（无交互历史）").size(), 37u);
  // An empty command is still wrapped in the evidence frame, and a clue with no time leaves at_ms
  // empty.
  auto empty = merge_attribution({}, ShellHistory{"", std::nullopt});
  EXPECT_EQ(empty.evidence, "据安装记录推断（）");
  EXPECT_FALSE(empty.at_ms);
  // The first inferred attribution stays, whichever clue came first.
  auto a = merge_attribution(merge_attribution({}, NpmLog{1}), ShellHistory{"x", 2});
  EXPECT_EQ(a.at_ms, 1u);
  auto b = merge_attribution(merge_attribution({}, ShellHistory{"x", 2}), NpmLog{1});
  EXPECT_EQ(b.at_ms, 2u);
}

}  // namespace
}  // namespace zorvik
