// WeChat safe-mode vectors published by open WeChat SDKs' test suites (EasyWeChat, WxJava,
// wechatpy and WeChat's own sample), as recomputed for these tests.
#pragma once

#include <string_view>

namespace qf::testing::vectors {

// One: EasyWeChat's decrypt case.
inline constexpr std::string_view kKey1 = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
// In WeChat's safe mode the decrypted plaintext ends with the AppID. It is compared there after
// the length-prefixed message.
inline constexpr std::string_view kAppId1 = "wxb11529c136998cb6";
// The token never enters the cipher. It only feeds the SHA-1 signature over the sorted token,
// timestamp, nonce and ciphertext.
inline constexpr std::string_view kToken1 = "pamtest";
// Adjacent literals are joined into one base64 string, so each '+' or '/' at a piece's end is part
// of the data, not a separator; splitting must not drop or add characters.
inline constexpr std::string_view kEncrypt1 =
    "rTNFcsut4LfGuAFKEUVVpwcaCOTJzOd9twZdIW910jb3k+"
    "iicx2uvhttIZ3Qg9Qgty3BEF2xbOrz6boTfb30dMomcgrkTqdFPwnhqbk+"
    "kIQ7rZiwny9D7NUrTgA5kpX3KsZvrXzUZyP2x9YOlxbgm572lmxKvM7HAQQhIQ/"
    "p6HBmoY30bGXFK0BtIu1pW9TjhOYrLQoU18nWYjWqDA1ynkmOytpv7QRI1P1+0NoxL0q2zO1DgeSvnE8CZGo/o5Ap/"
    "WHK5W2RAsinpzN4/LjPnmB6U01I5XCoJoC0GK/"
    "yMZycd2Oh8Nq6+wBkC1U85oy0ktOY4nLvsQMLrourmMGdZHuTbqpeJ8Ao/"
    "5PRYJ+WBvRUwPfGKBL2+2IKZF49vAJqkcGWSHGE76ZN2erXeuNazf/o9o3lIE3q739o4c8t9QGPe31GT2Go/"
    "rOz1BsrASwvauNulCh+++yz+CQzBIuikA==";

// Two: WxJava's encrypt cases (key, AppID and token as one).
inline constexpr std::string_view kRandom2 = "aaaabbbbccccdddd";
// The 4-byte length prefix in safe mode counts bytes. The four CJK characters take 3 bytes each in
// UTF-8, so this message is 12 + 7 = 19 bytes, not 11 characters.
inline constexpr std::string_view kShortMessage2 = "我是中文abcd123";
// This and kReplyEncrypt2 share their opening characters. CBC's first block depends only on the
// key, the IV and the first 16 plaintext bytes, and both start with kRandom2 under one key.
inline constexpr std::string_view kShortEncrypt2 =
    "jn1L23DB+6ELqJ+6bruv21Y6MD7KeIfP82D6gU39rmkgczbWwt5+3bnyg5K55bgVtVzd832WzZGMhkP72vVOfg==";
// The CJK text inside ToUserName makes the byte length differ from the character count. A codec
// that measured characters would get the length prefix wrong here.
inline constexpr std::string_view kReply2 =
    "<xml><ToUserName><![CDATA[oia2Tj我是中文jewbmiOUlr6X-1crbLOvLw]]></"
    "ToUserName><FromUserName><![CDATA[gh_7f083739789a]]></FromUserName><CreateTime>1407743423</"
    "CreateTime><MsgType><![CDATA[video]]></"
    "MsgType><Video><MediaId><![CDATA[eYJ1MbwPRJtOvIEabaxHs7TX2D-"
    "HV71s79GUxqdUkjm6Gs2Ed1KF3ulAOA9H1xG0]]></MediaId><Title><![CDATA[testCallBackReplyVideo]]></"
    "Title><Description><![CDATA[testCallBackReplyVideo]]></Description></Video></xml>";
// Its first characters match kShortEncrypt2 for the reason given there. A change to the random
// bytes or the key alters both from the start.
inline constexpr std::string_view kReplyEncrypt2 =
    "jn1L23DB+6ELqJ+6bruv23M2GmYfkv0xBh2h+"
    "XTBOKVKcgDFHle6gqcZ1cZrk3e1qjPQ1F4RsLWzQRG9udbKWesxlkupqcEcW7ZQweImX9+wLMa0GaUzpkycA8+"
    "IamDBxn5loLgZpnS7fVAbExOkK5DYHBmv5tptA9tklE/fTIILHR8HLXa5nQvFb3tYPKAlHF3rtTeayNf0QuM+UW/"
    "wM9enGIDIJHF7CLHiDNAYxr+r+OrJCmPQyTy8cVWlu9iSvOHPT/"
    "77bZqJucQHQ04sq7KZI27OcqpQNSto2OdHCoTccjggX5Z9Mma0nMJBU+jLKJ38YB1fBIz+vBzsYjrTmFQ44YfeEuZ+"
    "xRTQwr92vhA9OxchWVINGC50qE/6lmkwWTwGX9wtQpsJKhP+oS7rvTY8+VdzETdfakjkwQ5/Xka042OlUb1/"
    "slTwo4RscuQ+RdxSGvDahxAJ6+EAjLt9d8igHngxIbf6YyqqROxuxqIeIch3CssH/"
    "LqRs+iAcILvApYZckqmA7FNERspKA5f8GoJ9sv8xmGvZ9Yrf57cExWtnX8aCMMaBropU/1k+hKP5LVdzbWCG0hGwx/"
    "dQudYR/eXp3P0XxjlFiy+9DMlaFExWUZQDajPkdPrEeOwofJb";

// Three: wechatpy's cases (the corp id in the AppID's place).
inline constexpr std::string_view kKey3 = "kWxPEV2UEDyxWpmPdKC3F4dgPDmOvfKX1HGnEUDS1aR";
// The same id appears as FromUserName inside kMessage3.
inline constexpr std::string_view kAppId3 = "wx49f0ab532d5d035a";
// Used only for the signature, as in case one.
inline constexpr std::string_view kToken3 = "123456";
// Exactly 16 bytes, the width of safe mode's random prefix, so a fixed prefix makes encryption
// repeatable.
inline constexpr std::string_view kRandom3 = "1234567890123456";
// The embedded "\n" characters are part of the message bytes and count toward the length prefix.
// Trimming or reflowing them changes the expected ciphertext.
inline constexpr std::string_view kMessage3 =
    "<xml>\n<MsgType><![CDATA[text]]></MsgType>\n<Content><![CDATA[test]]></"
    "Content>\n<FromUserName><![CDATA[wx49f0ab532d5d035a]]></"
    "FromUserName>\n<ToUserName><![CDATA[messense]]></ToUserName>\n<AgentID>1</"
    "AgentID>\n<CreateTime>1411525903</CreateTime>\n</xml>";
// Split across literals like kEncrypt1, so the pieces must join unchanged.
inline constexpr std::string_view kEncrypt3 =
    "9s4gMv99m88kKTh/"
    "H8IdkOiMg6bisoy3ypwy9H4hvSPe9nsGaqyw5hhSjdYbcrKk+"
    "j3nba4HMOTzHrluLBYqxgNcBqGsL8GqxlhZgURnAtObvesEl5nZ+uBE8bviY0LWke8Zy9V/"
    "QYKxNV2FqllNXcfmstttyIkMKCCmVbCFM2JTF5wY0nFhHZSjPUL2Q1qvSUCUld+/"
    "WIXrx0oyKQmpB6o8NRrrNrsDf03oxI1p9FxUgMnwKKZeOA/"
    "uu+2IEvEBtb7muXsVbwbgX05UPPJvFurDXafG0RQyPR+"
    "mf1nDnAtQmmNOuiR5MIkdQ39xn1vWwi1O5oazPoQJz0nTYjxxEE8kv3kFxtAGVRe3ypD3WeK2XeFYFMNMpatF9XiKzHo3";
// A second, distinct ciphertext for case three, also split across literals.
inline constexpr std::string_view kDecrypt3 =
    "RgqEoJj5A4EMYlLvWO1F86ioRjZfaex/"
    "gePD0gOXTxpsq5Yj4GNglrBb8I2BAJVODGajiFnXBu7mCPatfjsu6IHCrsTyeDXzF6Bv283dGymzxh6ydJRvZsryDyZbLT"
    "E7rhnus50qGPMfp2wASFlzEgMW9z1ef/RD8XzaFYgm7iTdaXpXaG4+BiYyolBug/gYNx410cvkKR2/"
    "nPwBiT+P4hIiOAQqGp/"
    "TywZBtDh1yCF2KOd0gpiMZ5jSw3e29mTvmUHzkVQiMS6td7vXUaWOMZnYZlF3So2SjHnwh4jYFxdgpkHHqIrH/"
    "54SNdshoQgWYEvccTKe7FS709/"
    "5t6NMxuGhcUGAPOQipvWTT4dShyqio7mlsl5noTrb++x6En749zCpQVhDpbV6GDnTbcX2e8K9QaNWHp91eBdCRxthuL0=";
// Far shorter than the message bodies: a single base64 line of 88 characters.
inline constexpr std::string_view kEchostr3 =
    "4ByGGj+sVCYcvGeQYhaKIk1o0pQRNbRjxybjTGblXrBaXlTXeOo1+bXFXDQQb1o6co6Yh9Bv41n7hOchLF6p+Q==";

// Four: WeChat's own sample, a compatible-mode body.
inline constexpr std::string_view kAppId4 = "wx2c2769f8efd9abc2";
// Case four defines no key constant of its own in this file.
inline constexpr std::string_view kToken4 = "spamtest";
// Split across literals like the others. The joined string must stay byte-for-byte as given.
inline constexpr std::string_view kEncrypt4 =
    "hyzAe4OzmOMbd6TvGdIOO6uBmdJoD0Fk53REIHvxYtJlE2B655HuD0m8KUePWB3+"
    "LrPXo87wzQ1QLvbeUgmBM4x6F8PGHQHFVAFmOD2LdJF9FrXpbUAh0B5GIItb52sn896wVsMSHGuPE328HnRGBcrS7C41Iz"
    "DWyWNlZkyyXwon8T332jisa+h6tEDYsVticbSnyU8dKOIbgU6ux5VTjg3yt+"
    "WGzjlpKn6NPhRjpA912xMezR4kw6KWwMrCVKSVCZciVGCgavjIQ6X8tCOp3yZbGpy0VxpAe+77TszTfRd5RJSVO/"
    "HTnifJpXgCSUdUue1v6h0EIBYYI1BD1DlD+C0CR8e6OewpusjZ4uBl9FyJvnhvQl+"
    "q5rv1ixrcpCumEPo5MJSgM9ehVsNPfUM669WuMyVWQLCzpu9GhglF2PE=";

}  // namespace qf::testing::vectors
