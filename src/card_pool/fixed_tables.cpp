/*
 * Builds the fixed card pools that come from compiled-in tables rather than from rules over the
 * card data. Each table maps a card id with its prefix already stripped to a list of card ids. The
 * *_pool functions find a row, turn its ids into CardPoolItems through pool_items_from_ids, and
 * add titles and descriptions. Each id is looked up in the card data in force, and a row whose ids
 * all miss gives no pool, so the resolver can try its next source. The token index is derived from
 * the current card data and cached in one process-wide slot under a shared mutex; it is rebuilt
 * whenever the card-data revision it was built from changes. Every table is a heap-allocated
 * function-local static, built on first call and never freed, so references to it stay valid until
 * the process exits.
 */
#include "card_pool/fixed_tables.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

#include "card_data/lookup.hpp"
#include "card_data/store.hpp"
#include "card_db/builtin.hpp"

namespace tarnwick::card_pool {
namespace {

// Every titan row carries these same two titles, and titan_pool attaches this same pair of
// descriptions to every titan pool.
constexpr std::string_view kTitanTitle = "泰坦技能";
constexpr std::string_view kTitanTitleEn = "Titan Abilities";
constexpr std::string_view kTitanDescription = "泰坦随从可在每回合释放一项未使用的强力技能。";
constexpr std::string_view kTitanDescriptionEn = "Titans can activate one unused ability each turn.";
constexpr std::string_view kColossalDescription = "进入战场时随同召唤衍生的巨型附肢部件。";
constexpr std::string_view kColossalDescriptionEn =
    "Summons colossal appendages upon entering the battlefield.";
// Both tourist descriptions hold a "{}" that fill_placeholder replaces with the class. The Chinese
// text gets the name from chinese_class_name; the English text gets the class as stored, so
// "Warlock" gives "Allows including all Perils in Paradise Warlock cards in deck."
constexpr std::string_view kTouristDescription = "此游客随从允许在构筑中加入胜地历险记扩展包的所有{}卡牌。";
constexpr std::string_view kTouristDescriptionEn =
    "Allows including all Perils in Paradise {} cards in deck.";
constexpr std::string_view kRelatedTitle = "相关卡牌";
constexpr std::string_view kRelatedTitleEn = "Related Cards";
// Pool type of the pools that token_index_pool builds from the derived token index.
constexpr std::string_view kTokenPoolType = "token";
// build_token_index uses these two to drop enchantments. The kind is compared ignoring ASCII case;
// the name suffix is matched byte for byte at the end of the Chinese name.
constexpr std::string_view kEnchantmentKind = "enchantment";
constexpr std::string_view kEnchantmentNameSuffix = "附加效果";

// The sizes are compared first, so std::equal never reads past the end of b. Each char is cast to
// unsigned char before std::tolower, because bytes of multi-byte UTF-8 text are negative as plain
// char and passing them uncast would be undefined.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Only the first "{}" is replaced, and text without one comes back unchanged.
std::string fill_placeholder(std::string_view text, std::string_view value) {
    std::string out(text);
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// Copies the views into owned strings. The descriptions stay absent, card_id stays empty and
// context_dependent stays false; the caller or the resolver fills those in.
CardPoolResponse pool_of(std::string_view title, std::string_view title_en, std::string_view pool_type,
                         std::vector<CardPoolItem> cards) {
    CardPoolResponse pool;
    pool.title = std::string(title);
    pool.title_en = std::string(title_en);
    pool.pool_type = std::string(pool_type);
    pool.cards = std::move(cards);
    return pool;
}

// name_en is left empty when the record's English name is empty, so the written JSON shows null
// rather than "".
CardPoolItem item_of(std::string_view card_id, const card_db::RawCardMeta& record) {
    CardPoolItem item;
    item.card_id = std::string(card_id);
    item.name = record.name;
    if (!record.english_name.empty()) item.name_en = record.english_name;
    item.cost = record.cost;
    item.rarity = record.rarity;
    item.card_class = record.card_class;
    return item;
}

// Serves both the vector<string> and the vector<string_view> overloads, since
// std::string_view(card_id) accepts either element type. Ids with no record are skipped, so the
// result can be shorter than the input. Each miss on a non-empty id sets the process-wide refresh
// flag again with release ordering, while a miss on an empty id is skipped without asking for new
// data.
template <typename Ids>
std::vector<CardPoolItem> items_from(const Ids& card_ids) {
    std::vector<CardPoolItem> items;
    for (const auto& card_id : card_ids) {
        auto record = card_data::lookup_card(card_id);
        if (!record) {
            if (!std::string_view(card_id).empty())
                card_data::card_data_refresh_requested().store(true, std::memory_order_release);
            continue;
        }
        items.push_back(item_of(card_id, *record));
    }
    return items;
}

// TOKEN_INDEX: the revision the index was built from and the index itself.
struct TokenIndexSlot {
    // Guards both fields below: readers hold it shared to compare revisions, and the writer holds
    // it exclusive to replace the pair together.
    std::shared_mutex lock;
    std::string revision;
    // Starts as an empty map rather than null, so a returned index can always be dereferenced.
    std::shared_ptr<const TokenIndex> index = std::make_shared<const TokenIndex>();
};

// Heap-allocated and never freed, so no destructor runs at process exit while another thread might
// still hold the lock. The function-local static makes first initialisation thread-safe.
TokenIndexSlot& token_index_slot() {
    static auto* slot = new TokenIndexSlot();
    return *slot;
}

// The base id a token id derives from ("EX1_116" for "EX1_116t"), or nothing:
// the part after the first "_" must start with digits followed by something
// that is not an enchantment's "e" (though "ex" is a token's).
std::optional<std::string> token_base_id(std::string_view card_id) {
    // With no underscore there is no base. For "CFM_712_t01" the first underscore is at index 3,
    // so the tail is "712_t01".
    const size_t underscore = card_id.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    std::string_view tail = card_id.substr(underscore + 1);
    size_t digits = 0;
    while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
    // With no leading digits, or with digits only, there is no base. "EX1_116" has tail "116",
    // which is all digits, so it is a base card rather than a token.
    if (digits == 0 || digits == tail.size()) return std::nullopt;
    // A bare "e" after the digits marks an enchantment: "EX1_116e" gives nothing. "EX1_116ex1"
    // continues with "x", so it still gives "EX1_116"; likewise "EX1_116t" stops at 't' and gives
    // "EX1_116".
    if (tail[digits] == 'e' && (digits + 1 >= tail.size() || tail[digits + 1] != 'x')) return std::nullopt;
    return std::string(card_id.substr(0, underscore + 1 + digits));
}

}  // namespace

// Every row shares the titan title pair, so the table is filled in a loop from a plain id list
// rather than written out row by row.
const std::unordered_map<std::string_view, TitledPool>& titan_ability_pools() {
    static const auto* table = [] {
        auto* rows = new std::unordered_map<std::string_view, TitledPool>();
        // The CardIdList in each pair is copied into its TitledPool. Its views point into string
        // literals, so the copies stay valid after this lambda returns.
        const std::pair<std::string_view, CardIdList> abilities[] = {
            {"TTN_415", {"TTN_415t", "TTN_415t2", "TTN_415t3"}},
            {"TTN_429", {"TTN_429t", "TTN_429t2", "TTN_429t3"}},
            {"TTN_737", {"TTN_737t", "TTN_737t2", "TTN_737t3"}},
            {"TTN_960", {"TTN_960t", "TTN_960t2", "TTN_960t3"}},
            {"TTN_075", {"TTN_075t", "TTN_075t2", "TTN_075t3"}},
            {"TTN_800", {"TTN_800t", "TTN_800t2", "TTN_800t3"}},
            {"TTN_092", {"TTN_092t", "TTN_092t2", "TTN_092t3"}},
            {"TTN_721", {"TTN_721t", "TTN_721t1", "TTN_721t2"}},
            {"TTN_858", {"TTN_858t1", "TTN_858t2", "TTN_858t3"}},
            {"TTN_862", {"TTN_862t1", "TTN_862t2", "TTN_862t3"}},
            {"TTN_903", {"TTN_903t", "TTN_903t2", "TTN_903t3"}},
            {"YOG_516", {"YOG_516t", "YOG_516t2", "YOG_516t3"}},
        };
        for (const auto& [key, ids] : abilities)
            rows->emplace(key, TitledPool{kTitanTitle, kTitanTitleEn, ids});
        return rows;
    }();
    return *table;
}

const std::unordered_map<std::string_view, TitledPool>& colossal_appendage_pools() {
    // Unlike the titan table, each colossal row carries its own title pair; only the description
    // is shared, and titan_pool adds that later.
    static const auto* table = new std::unordered_map<std::string_view, TitledPool>{
        {"TID_711", {"巨型触须", "Colossal Appendages", {"TID_711t", "TID_711t2", "TID_711t3"}}},
        {"TID_712", {"耐普图隆之手", "Colossal Hands", {"TID_712t", "TID_712t2"}}},
        {"TSC_026", {"可拉克的壳", "Colossal Shell", {"TSC_026t"}}},
        {"TSC_029", {"盖亚的钻头", "Colossal Drills", {"TSC_029t", "TSC_029t2"}}},
        {"TSC_030", {"海兽号的探爪", "Colossal Claw", {"TSC_030t2"}}},
        {"TSC_216", {"巨鳗的诱饵", "Colossal Lure", {"TSC_216t"}}},
        {"TSC_219", {"希拉格的蔓足", "Colossal Stalks", {"TSC_219t", "TSC_219t2", "TSC_219t3", "TSC_219t4"}}},
        {"TSC_639", {"格拉格的尾巴", "Colossal Tails", {"TSC_639t", "TSC_639t2", "TSC_639t3"}}},
        {"TSC_660", {"奈利的海盗船", "Colossal Ship", {"TSC_660t"}}},
        {"TSC_937", {"可拉巴托亚的蟹钳", "Colossal Claws", {"TSC_937t", "TSC_937t2"}}},
        {"TSC_950", {"海卓拉顿之头", "Colossal Heads", {"TSC_950t", "TSC_950t2"}}},
        {"TSC_962", {"老巨鳍之口", "Colossal Maw", {"TSC_962t"}}},
    };
    return *table;
}

// Lists shared by several keys (marin, jade, dreams) are built once and copied into each row. This
// stays valid because CardIdList only holds views of string literals.
const std::unordered_map<std::string_view, NamedPool>& named_card_pools() {
    static const auto* table = [] {
        const CardIdList marin = {"VAC_702t", "VAC_702t2", "VAC_702t3", "VAC_702t4"};
        const CardIdList jade = {"CFM_712_t01", "CFM_712_t04", "CFM_712_t07", "CFM_712_t20"};
        const CardIdList dreams = {"DREAM_01", "DREAM_02", "DREAM_03", "DREAM_04", "DREAM_05"};
        // pool_type passes unchanged into the response, so it must be one of the type strings the
        // front end knows. Keys can themselves be token ids (RLK_222t1, TIME_890t), which works
        // because lookups use the stripped id of whatever card is shown. Rows can also point back
        // at each other, as TIME_890 and TIME_890t do.
        return new std::unordered_map<std::string_view, NamedPool>{
            {"VAC_702", {"马林的宝藏", "Marin's Treasures", "treasure", marin}},
            {"THD_024", {"马林的宝藏", "Marin's Treasures", "treasure", marin}},
            {"LOOT_357",
             {"大师宝藏",
              "Master Treasures",
              "treasure",
              {"LOOT_357l", "LOOT_998h", "LOOT_998j", "LOOT_998l", "LOE_019t2"}}},
            {"TOY_330",
             {"专属模块池",
              "Zilliax Modules",
              "module",
              {"TOY_330t92", "TOY_330t93", "TOY_330t94", "TOY_330t95", "TOY_330t96", "TOY_330t97",
               "TOY_330t98", "TOY_330t99"}}},
            {"VAC_955", {"衍生卡牌", "Generated Cheese", "token", {"VAC_955t"}}},
            {"RLK_222", {"进阶形态", "Astalor Evolutions", "token", {"RLK_222t1", "RLK_222t2"}}},
            {"RLK_222t1", {"最终形态", "Final Evolution", "token", {"RLK_222t2"}}},
            {"TSC_641",
             {"上古圣物",
              "Ancient Relics",
              "treasure",
              {"TSC_641ta", "TSC_641tb", "TSC_641tc", "TSC_641td"}}},
            {"TSC_032", {"战术反制", "Tactical Counter", "token", {"TSC_032t", "TSC_032t2"}}},
            {"TSC_934", {"劫掠指令", "Plunder Options", "token", {"TSC_934t", "TSC_934t2", "TSC_934t3"}}},
            {"TOY_829", {"寻头之旅", "Horseman's Head", "token", {"TOY_829t"}}},
            {"TTN_850", {"疫病池", "Plague Pool", "token", {"RLK_034t", "RLK_034t2", "RLK_034t3"}}},
            {"VAC_959",
             {"护符三选一",
              "Griftah's Amulets",
              "token",
              {"VAC_959t01t", "VAC_959t05t", "VAC_959t06t", "VAC_959t07t", "VAC_959t08t", "VAC_959t09t",
               "VAC_959t10t"}}},
            {"WORK_027", {"愿望之行", "Zephrys Tours", "token", {"WORK_027t1", "WORK_027t2", "WORK_027t3"}}},
            {"TIME_890", {"麦迪文的圣物", "Medivh's Relics", "token", {"TIME_890t2", "TIME_890t"}}},
            {"TIME_890t", {"相关卡牌", "Related Cards", "token", {"TIME_890", "TIME_890t2"}}},
            {"TIME_890t2", {"相关卡牌", "Related Cards", "token", {"TIME_890", "TIME_890t"}}},
            {"LOOT_368", {"亡语召唤", "Deathrattle Summon", "token", {"CS2_065"}}},
            {"BOT_700", {"亡语召唤", "Deathrattle Summon", "token", {"BOT_312t"}}},
            {"CAP_106", {"战吼召唤", "Battlecry Summon", "token", {"CAP_107t"}}},
            {"AT_062", {"衍生卡牌", "Related Cards", "token", {"FP1_011"}}},
            {"CS2_151", {"战吼召唤", "Battlecry Summon", "token", {"CS2_152"}}},
            {"CS2_125", {"战吼召唤", "Battlecry Summon", "token", {"CS2_boar"}}},
            {"FP1_014", {"亡语召唤", "Deathrattle Summon", "token", {"FP1_014t"}}},
            {"FP1_015", {"亡语召唤", "Deathrattle Summon", "token", {"FP1_014t"}}},
            {"EX1_572", {"梦境之牌", "Dream Cards", "token", dreams}},
            {"CS3_033", {"梦境之牌", "Dream Cards", "token", dreams}},
            {"REV_953",
             {"传说邀请函", "Legendary Invitations", "treasure", {"REV_953t", "REV_953t2", "REV_953t3"}}},
            {"ETC_085",
             {"罪恶乐章",
              "Movements of Sin",
              "token",
              {"ETC_085t1", "ETC_085t2", "ETC_085t3", "ETC_085t4", "ETC_085t5", "ETC_085t6", "ETC_085t7"}}},
            {"CFM_691", {"青玉魔像", "Jade Golem", "token", jade}},
            {"CFM_902", {"青玉魔像", "Jade Golem", "token", jade}},
            {"JAIL_504",
             {"青玉魔像",
              "Jade Golem",
              "token",
              {"JAIL_504tt01", "JAIL_504tt04", "JAIL_504tt07", "JAIL_504tt20"}}},
            {"EX1_116", {"衍生幼龙", "Whelps", "token", {"EX1_116t"}}},
            {"EX1_562", {"衍生雏龙", "Whelps", "token", {"EX1_116t"}}},
            {"ONY_004", {"奥妮克希亚雏龙", "Onyxian Whelps", "token", {"ONY_004t"}}},
        };
    }();
    return *table;
}

// card_class links each tourist to its row in tourist_class_cards, matched ignoring ASCII case.
// The same string is placed verbatim into the English description.
const std::unordered_map<std::string_view, TouristPool>& tourist_pools() {
    static const auto* table = new std::unordered_map<std::string_view, TouristPool>{
        {"VAC_437", {"Warlock", "术士游客扩展包卡池", "Warlock Tourist Vacation Pool"}},
        {"VAC_501", {"Shaman", "萨满游客扩展包卡池", "Shaman Tourist Vacation Pool"}},
        {"VAC_519", {"Warrior", "战士游客扩展包卡池", "Warrior Tourist Vacation Pool"}},
        {"VAC_413", {"Deathknight", "死亡骑士游客扩展包卡池", "Death Knight Tourist Vacation Pool"}},
        {"VAC_424", {"Hunter", "猎人游客扩展包卡池", "Hunter Tourist Vacation Pool"}},
        {"VAC_507", {"Rogue", "潜行者游客扩展包卡池", "Rogue Tourist Vacation Pool"}},
        {"VAC_957", {"Demonhunter", "恶魔猎手游客扩展包卡池", "Demon Hunter Tourist Vacation Pool"}},
        {"VAC_336", {"Priest", "牧师游客扩展包卡池", "Priest Tourist Vacation Pool"}},
        {"VAC_449", {"Mage", "法师游客扩展包卡池", "Mage Tourist Vacation Pool"}},
        {"VAC_945", {"Paladin", "圣骑士游客扩展包卡池", "Paladin Tourist Vacation Pool"}},
        {"VAC_340", {"Druid", "德鲁伊游客扩展包卡池", "Druid Tourist Vacation Pool"}},
    };
    return *table;
}

// A vector rather than a map because tourist_pool scans it in order and stops at the first row
// whose class matches.
const std::vector<TouristClassCards>& tourist_class_cards() {
    static const auto* rows = new std::vector<TouristClassCards>{
        {"Warlock",
         {"VAC_503", "VAC_945", "VAC_946", "VAC_947", "VAC_948", "VAC_949", "VAC_950", "VAC_951", "VAC_952",
          "VAC_953", "VAC_954", "VAC_956", "VAC_958"}},
        {"Shaman",
         {"VAC_330", "VAC_331", "VAC_332", "VAC_333", "VAC_334", "VAC_449", "VAC_450", "VAC_451", "VAC_452",
          "VAC_453", "VAC_454", "WORK_013", "VAC_335"}},
        {"Warrior",
         {"VAC_340", "VAC_525", "VAC_526", "VAC_527", "VAC_528", "VAC_529", "VAC_530", "VAC_531", "VAC_532",
          "VAC_533", "VAC_534", "VAC_535", "VAC_536"}},
        {"Deathknight",
         {"VAC_426", "VAC_437", "VAC_438", "VAC_439", "VAC_440", "VAC_441", "VAC_442", "VAC_443", "VAC_444",
          "VAC_445", "VAC_447", "VAC_448", "VAC_436"}},
        {"Hunter",
         {"VAC_413", "VAC_415", "VAC_416", "VAC_417", "VAC_418", "VAC_419", "VAC_421", "VAC_422", "VAC_423",
          "VAC_425", "VAC_427", "VAC_428", "VAC_429"}},
        {"Rogue",
         {"VAC_336", "VAC_464", "VAC_465", "VAC_466", "VAC_467", "VAC_468", "VAC_469", "VAC_470", "VAC_471",
          "VAC_472", "VAC_473", "VAC_474", "VAC_475"}},
        {"Demonhunter",
         {"VAC_501", "VAC_925", "VAC_926", "VAC_927", "VAC_928", "VAC_929", "VAC_930", "VAC_931", "VAC_932",
          "VAC_933", "VAC_934", "VAC_935", "VAC_936"}},
        {"Priest",
         {"VAC_420", "VAC_957", "VAC_960", "VAC_961", "VAC_962", "VAC_963", "VAC_964", "VAC_965", "VAC_966",
          "VAC_967", "VAC_968", "VAC_969", "VAC_970"}},
        {"Mage",
         {"VAC_424", "VAC_524", "VAC_537", "VAC_538", "VAC_539", "VAC_540", "VAC_541", "VAC_542", "VAC_543",
          "VAC_544", "VAC_545", "WORK_063", "VAC_546"}},
        {"Paladin",
         {"VAC_507", "VAC_923", "VAC_937", "VAC_938", "VAC_939", "VAC_940", "VAC_941", "VAC_942", "VAC_943",
          "VAC_944", "VAC_971", "VAC_972", "VAC_973"}},
        {"Druid",
         {"VAC_506", "VAC_519", "VAC_547", "VAC_548", "VAC_549", "VAC_550", "VAC_551", "VAC_552", "VAC_553",
          "VAC_554", "VAC_555", "VAC_556", "VAC_557"}},
    };
    return *rows;
}

// A linear scan ignoring ASCII case, so "Deathknight" matches "deathknight". A spelling with a
// space, such as "Death Knight", matches no key and falls through to the neutral name.
std::string_view chinese_class_name(std::string_view card_class) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"deathknight", "死亡骑士"},
        {"demonhunter", "恶魔猎手"},
        {"druid", "德鲁伊"},
        {"rogue", "潜行者"},
        {"hunter", "猎人"},
        {"priest", "牧师"},
        {"shaman", "萨满祭司"},
        {"paladin", "圣骑士"},
        {"warlock", "术士"},
        {"warrior", "战士"},
        {"mage", "法师"},
    };
    for (const auto& [key, name] : names)
        if (equals_ignoring_ascii_case(key, card_class)) return name;
    return "中立";
}

// Parsed once into a map this module owns. It stays unchanged when downloaded card data replaces
// the data in force, which is what lets get_card_pool fall back to built-in rules.
const card_db::CardMetaMap& builtin_card_metadata() {
    static const auto* records = new card_db::CardMetaMap(card_db::parse_builtin_metadata());
    return *records;
}

// Both overloads forward to the same template, so misses are handled identically for owned strings
// and table views.
std::vector<CardPoolItem> pool_items_from_ids(const std::vector<std::string>& card_ids) {
    return items_from(card_ids);
}
std::vector<CardPoolItem> pool_items_from_ids(const CardIdList& card_ids) { return items_from(card_ids); }

// Returns nothing when the id has no row, and also when every id in the row misses the current
// card data. The pool type is "titan", and the shared titan descriptions are added.
std::optional<CardPoolResponse> titan_pool(std::string_view card_id) {
    const auto& table = titan_ability_pools();
    auto row = table.find(card_id);
    if (row == table.end()) return std::nullopt;
    auto items = pool_items_from_ids(row->second.card_ids);
    // An empty item list means no id resolved. Returning nothing here, rather than an empty pool,
    // lets table_pool go on to the colossal, named and later sources.
    if (items.empty()) return std::nullopt;
    CardPoolResponse pool = pool_of(row->second.title, row->second.title_en, "titan", std::move(items));
    pool.description = std::string(kTitanDescription);
    pool.description_en = std::string(kTitanDescriptionEn);
    return pool;
}

// Same steps as titan_pool, with pool type "colossal" and the shared colossal descriptions.
std::optional<CardPoolResponse> colossal_pool(std::string_view card_id) {
    const auto& table = colossal_appendage_pools();
    auto row = table.find(card_id);
    if (row == table.end()) return std::nullopt;
    auto items = pool_items_from_ids(row->second.card_ids);
    if (items.empty()) return std::nullopt;
    CardPoolResponse pool = pool_of(row->second.title, row->second.title_en, "colossal", std::move(items));
    pool.description = std::string(kColossalDescription);
    pool.description_en = std::string(kColossalDescriptionEn);
    return pool;
}

// Named pools take their pool type from the row and carry no description.
std::optional<CardPoolResponse> named_pool(std::string_view card_id) {
    const auto& table = named_card_pools();
    auto row = table.find(card_id);
    if (row == table.end()) return std::nullopt;
    auto items = pool_items_from_ids(row->second.card_ids);
    if (items.empty()) return std::nullopt;
    return pool_of(row->second.title, row->second.title_en, row->second.pool_type, std::move(items));
}

// For example, "VAC_437" finds the Warlock row, so its items are built from the ids listed under
// "Warlock". Those items are then ordered by cost.
std::optional<CardPoolResponse> tourist_pool(std::string_view card_id) {
    const auto& table = tourist_pools();
    auto row = table.find(card_id);
    if (row == table.end()) return std::nullopt;
    const TouristPool& tourist = row->second;
    for (const TouristClassCards& cards : tourist_class_cards()) {
        if (!equals_ignoring_ascii_case(cards.card_class, tourist.card_class)) continue;
        auto items = pool_items_from_ids(cards.card_ids);
        // The first class row that matches decides the result: if none of its ids resolve, no
        // later row is tried.
        if (items.empty()) return std::nullopt;
        // The sort is stable, so cards of equal cost keep their order from the list.
        std::stable_sort(items.begin(), items.end(),
                         [](const CardPoolItem& a, const CardPoolItem& b) { return a.cost < b.cost; });
        CardPoolResponse pool = pool_of(tourist.title, tourist.title_en, "tourist", std::move(items));
        pool.description = fill_placeholder(kTouristDescription, chinese_class_name(tourist.card_class));
        pool.description_en = fill_placeholder(kTouristDescriptionEn, tourist.card_class);
        return pool;
    }
    // Reached only when the tourist's class matches no row of tourist_class_cards.
    return std::nullopt;
}

// Maps each base id to the token ids derived from it. A record counts as a token only if its id
// has an underscore, it is not an enchantment by kind or name suffix, its name is not empty,
// token_base_id yields a base, and that base exists in the same records. For example, "EX1_116t"
// with "EX1_116" present and a different name gives index["EX1_116"] = {"EX1_116t"}.
TokenIndex build_token_index(const card_db::CardMetaMap& records) {
    TokenIndex index;
    for (const auto& [card_id, record] : records) {
        // token_base_id would reject these ids as well; this cheaper test skips them before any
        // other work.
        if (card_id.find('_') == std::string::npos) continue;
        if (equals_ignoring_ascii_case(record.kind, kEnchantmentKind)) continue;
        if (record.name.empty() || record.name.ends_with(kEnchantmentNameSuffix)) continue;
        std::optional<std::string> base_id = token_base_id(card_id);
        if (!base_id) continue;
        auto base = records.find(*base_id);
        if (base == records.end()) continue;
        // A copy of the base card under another id is no token of it.
        if (base->second.name == record.name && base->second.cost == record.cost) continue;
        index[*base_id].push_back(card_id);
    }
    // Sorting makes each token list independent of the unordered_map's iteration order, so the
    // same data always yields the same order.
    for (auto& [base_id, tokens] : index) std::sort(tokens.begin(), tokens.end());
    return index;
}

// Returns a shared_ptr copy, so a caller keeps using the index it got even if another thread
// replaces the slot's index afterwards.
std::shared_ptr<const TokenIndex> current_token_index() {
    auto data = card_data::current_card_data();
    TokenIndexSlot& slot = token_index_slot();
    {
        std::shared_lock read(slot.lock);
        // A matching revision returns the cached index under the shared lock alone, so concurrent
        // readers do not block one another.
        if (slot.revision == data->revision) return slot.index;
    }
    // Built without any lock held; two requests that both found it stale may
    // both build, and the last one to finish is kept.
    auto index = std::make_shared<const TokenIndex>(build_token_index(*data->metadata));
    std::unique_lock write(slot.lock);
    slot.revision = data->revision;
    slot.index = index;
    return index;
}

// The index is keyed by std::string, so the view is copied for the lookup. Token ids go through
// the same resolving as table ids, and a base whose tokens all miss gives no pool.
std::optional<CardPoolResponse> token_index_pool(std::string_view card_id) {
    auto index = current_token_index();
    auto tokens = index->find(std::string(card_id));
    if (tokens == index->end()) return std::nullopt;
    auto items = pool_items_from_ids(tokens->second);
    if (items.empty()) return std::nullopt;
    return pool_of(kRelatedTitle, kRelatedTitleEn, kTokenPoolType, std::move(items));
}

}  // namespace tarnwick::card_pool
