/*
 * Holds WeChat's classic face codes with their Chinese and English names, plus further names, and
 * offers two lists built once on first use: the codes ordered longest first, and every name. Both
 * spans view function-local static arrays, which live as long as the program. Entries are
 * string_views of literals, so neither list copies any text.
 */
#include "callback/wechat_faces.h"

#include <algorithm>
#include <array>

namespace qf {
namespace {

// In WeChat's order: code, Chinese name, English name.
struct Face {
  std::string_view code, chinese, english;
};

// Both lists are derived from this table. Adding a face here adds its code and both of its names
// with no other change.
constexpr Face kClassicFaces[] = {
    {"/::)", "微笑", "Smile"},
    {"/::~", "撇嘴", "Grimace"},
    {"/::B", "色", "Drool"},
    {"/::|", "发呆", "Scowl"},
    {"/:8-)", "得意", "CoolGuy"},
    {"/::<", "流泪", "Sob"},
    {"/::$", "害羞", "Shy"},
    {"/::X", "闭嘴", "Silent"},
    {"/::Z", "睡", "Sleep"},
    {"/::'(", "大哭", "Cry"},
    {"/::-|", "尴尬", "Awkward"},
    {"/::@", "发怒", "Angry"},
    {"/::P", "调皮", "Tongue"},
    {"/::D", "呲牙", "Grin"},
    {"/::O", "惊讶", "Surprise"},
    {"/::(", "难过", "Frown"},
    {"/::+", "酷", "Ruthless"},
    {"/:--b", "冷汗", "Blush"},
    {"/::Q", "抓狂", "Scream"},
    {"/::T", "吐", "Puke"},
    {"/:,@P", "偷笑", "Chuckle"},
    {"/:,@-D", "愉快", "Joyful"},
    {"/::d", "白眼", "Slight"},
    {"/:,@o", "傲慢", "Smug"},
    {"/::g", "饥饿", "Hungry"},
    {"/:|-)", "困", "Drowsy"},
    {"/::!", "惊恐", "Panic"},
    {"/::L", "流汗", "Sweat"},
    {"/::>", "憨笑", "Laugh"},
    {"/::,@", "悠闲", "Commando"},
    {"/:,@f", "奋斗", "Determined"},
    {"/::-S", "咒骂", "Scold"},
    {"/:?", "疑问", "Shocked"},
    {"/:,@x", "嘘", "Shhh"},
    {"/:,@@", "晕", "Dizzy"},
    {"/::8", "疯了", "Tormented"},
    {"/:,@!", "衰", "Toasted"},
    {"/:!!!", "骷髅", "Skull"},
    {"/:xx", "敲打", "Hammer"},
    {"/:bye", "再见", "Wave"},
    {"/:wipe", "擦汗", "Speechless"},
    {"/:dig", "抠鼻", "NosePick"},
    {"/:handclap", "鼓掌", "Clap"},
    {"/:&-(", "糗大了", "Shame"},
    {"/:B-)", "坏笑", "Trick"},
    {"/:<@", "左哼哼", "Bah！L"},
    {"/:@>", "右哼哼", "Bah！R"},
    {"/::-O", "哈欠", "Yawn"},
    {"/:>-|", "鄙视", "Pooh-pooh"},
    {"/:P-(", "委屈", "Shrunken"},
    {"/::'|", "快哭了", "TearingUp"},
    {"/:X-)", "阴险", "Sly"},
    {"/::*", "亲亲", "Kiss"},
    {"/:@x", "吓", "Wrath"},
    {"/:8*", "可怜", "Whimper"},
    {"/:pd", "菜刀", "Cleaver"},
    {"/:<W>", "西瓜", "Watermelon"},
    {"/:beer", "啤酒", "Beer"},
    {"/:basketb", "篮球", "Basketball"},
    {"/:oo", "乒乓", "PingPong"},
    {"/:coffee", "咖啡", "Coffee"},
    {"/:eat", "饭", "Rice"},
    {"/:pig", "猪头", "Pig"},
    {"/:rose", "玫瑰", "Rose"},
    {"/:fade", "凋谢", "Wilt"},
    {"/:showlove", "嘴唇", "Lips"},
    {"/:heart", "爱心", "Heart"},
    {"/:break", "心碎", "BrokenHeart"},
    {"/:cake", "蛋糕", "Cake"},
    {"/:li", "闪电", "Lightning"},
    {"/:bome", "炸弹", "Bomb"},
    {"/:kn", "刀", "Dagger"},
    {"/:footb", "足球", "Soccer"},
    {"/:ladybug", "瓢虫", "Ladybug"},
    {"/:shit", "便便", "Poop"},
    {"/:moon", "月亮", "Moon"},
    {"/:sun", "太阳", "Sun"},
    {"/:gift", "礼物", "Gift"},
    {"/:hug", "拥抱", "Hug"},
    {"/:strong", "强", "ThumbsUp"},
    {"/:weak", "弱", "ThumbsDown"},
    {"/:share", "握手", "Shake"},
    {"/:v", "胜利", "Peace"},
    {"/:@)", "抱拳", "Fight"},
    {"/:jj", "勾引", "Beckon"},
    {"/:@@", "拳头", "Fist"},
    {"/:bad", "差劲", "Pinky"},
    {"/:lvu", "爱你", "RockOn"},
    {"/:no", "NO", "Nuh-uh"},
    {"/:ok", "OK", "OK"},
    {"/:love", "爱情", "InLove"},
    {"/:<L>", "飞吻", "Blowkiss"},
    {"/:jump", "跳跳", "Waddle"},
    {"/:shake", "发抖", "Tremble"},
    {"/:<O>", "怄火", "Aaagh"},
    {"/:circle", "转圈", "Twirl"},
    {"/:kotow", "磕头", "Kotow"},
    {"/:turn", "回头", "Dramatic"},
    {"/:skip", "跳绳", "JumpRope"},
    {"/:oY", "投降", "Surrender"},
    {"/:#-0", "激动", "Hooray"},
    {"/:hiphot", "街舞", "Meditate"},
    {"/:kiss", "献吻", "Smooch"},
    {"/:<&", "左太极", "TaiChi L"},
    {"/:&>", "右太极", "TaiChi R"},
};

// Faces with a name only, and the older names some clients still send.
constexpr std::string_view kOtherNames[] = {
    "可爱",     "大兵",     "折磨",      "示爱",     "捂脸",      "奸笑",        "机智",
    "皱眉",     "耶",       "吃瓜",      "加油",     "汗",        "天啊",        "Emm",
    "社会社会", "旺柴",     "好的",      "打脸",     "哇",        "翻白眼",      "666",
    "让我看看", "叹气",     "苦涩",      "裂开",     "嘿哈",      "破涕为笑",    "囧",
    "失望",     "生病",     "笑脸",      "恐惧",     "脸红",      "合十",        "强壮",
    "庆祝",     "红包",     "發",        "福",       "烟花",      "爆竹",        "Facepalm",
    "Smirk",    "Smart",    "Concerned", "Yeah!",    "Onlooker",  "GoForIt",     "Sweats",
    "OMG",      "Respect",  "Doge",      "NoProb",   "MyBad",     "Wow",         "Boring",
    "Awesome",  "LetMeSee", "Sigh",      "Hurt",     "Broken",    "Hey",         "Worship",
    "Party",    "Packet",   "Rich",      "Blessing", "Fireworks", "Firecracker", "Shutup",
    "Cool",     "Relief",   "Lookdown",  "Lol",      "Happy",     "Sick",        "Flushed",
    "Terror",
};

// This count sizes both arrays below, so they always match the table.
constexpr size_t kClassicCount = std::size(kClassicFaces);

}  // namespace

std::span<const std::string_view> WeChatFaceCodes() {
  // The lambda runs once, inside the static's initialisation, which C++ makes thread-safe.
  static const std::array<std::string_view, kClassicCount> codes = [] {
    std::array<std::string_view, kClassicCount> sorted;
    for (size_t i = 0; i < kClassicCount; ++i) sorted[i] = kClassicFaces[i].code;
    // Sorted by byte length, longest first, so a caller trying codes in order meets "/:handclap"
    // before "/::)". The sort is stable, so codes of equal length, such as "/::)" and "/::~", keep
    // WeChat's order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return sorted;
  }();
  return codes;
}

std::span<const std::string_view> WeChatFaceNames() {
  // The array holds two names for each classic face plus every other name; the loops below fill it
  // exactly, leaving n equal to its size.
  static const std::array<std::string_view, 2 * kClassicCount + std::size(kOtherNames)> names = [] {
    std::array<std::string_view, 2 * kClassicCount + std::size(kOtherNames)> all;
    size_t n = 0;
    for (const Face& face : kClassicFaces) {
      // A face's Chinese and English names sit side by side. Duplicates are kept: "/:ok"
      // contributes "OK" twice.
      all[n++] = face.chinese;
      all[n++] = face.english;
    }
    // The other names follow every classic face's names.
    for (std::string_view name : kOtherNames) all[n++] = name;
    return all;
  }();
  return names;
}

}  // namespace qf
