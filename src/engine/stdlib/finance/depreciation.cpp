// The finance module's depreciation functions, all in decimals: straight line, sum of the
// years' digits, declining balance with a factor, and fixed declining balance with a partial
// first year. ddb and db step through the periods one at a time, at most
// `kMaxFinancePeriods` of them.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "engine/stdlib/finance/module.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/values/numbers/decimal_math.hpp"

namespace yolt {
namespace {

const Decimal kOne = Decimal::from_int(1);
const Decimal kTwelve = Decimal::from_int(12);

struct Asset {
    Decimal cost;
    Decimal salvage;
};

Status require_asset(const Asset& asset, int life_sign, std::string_view name) {
    if (life_sign > 0 && asset.cost.sign() >= 0 && asset.salvage.sign() >= 0) return {};
    return finance_value_error(
        fmt::format("finance::{} needs a positive life and costs of 0 or more.", name));
}

Asset asset_args(std::span<Value> args) { return Asset{finance_decimal(args[0]), finance_decimal(args[1])}; }

// The fixed rate of db: 1 - (salvage / cost) ^ (1 / life), to 3 places; 1 when salvage is 0.
Result<Decimal> declining_rate(const Asset& asset, int64_t life) {
    const Decimal t = TRY(finance_div(asset.salvage, asset.cost));
    if (t.is_zero()) return kOne;
    const Decimal exponent = TRY(finance_div(kOne, Decimal::from_int(life)));
    const Decimal root = TRY(checked_decimal(dmath::pow(t, exponent)));
    return TRY(finance_sub(kOne, root)).round(3, RoundingMode::HalfEven);
}

}  // namespace

Result<Value> finance_sln(std::span<Value> args) {
    const Asset asset = asset_args(args);
    const Decimal life = finance_decimal(args[2]);
    TRY_STATUS(require_asset(asset, life.sign(), "sln"));
    return finance_result(TRY(finance_div(TRY(finance_sub(asset.cost, asset.salvage)), life)));
}

Result<Value> finance_syd(std::span<Value> args) {
    const Asset asset = asset_args(args);
    const Decimal life = finance_decimal(args[2]);
    const Decimal per = finance_decimal(args[3]);
    TRY_STATUS(require_asset(asset, life.sign(), "syd"));
    if (per < kOne || life < per)
        return finance_value_error("finance::syd's period must be 1 to the asset's life.");
    const Decimal remaining = TRY(finance_add(TRY(finance_sub(life, per)), kOne));
    const Decimal share = TRY(finance_mul(
        TRY(finance_mul(TRY(finance_sub(asset.cost, asset.salvage)), remaining)), Decimal::from_int(2)));
    const Decimal digits = TRY(finance_mul(life, TRY(finance_add(life, kOne))));
    return finance_result(TRY(finance_div(share, digits)));
}

// Each period takes `factor` / life of the book value, never going below salvage.
Result<Value> finance_ddb(std::span<Value> args) {
    const Asset asset = asset_args(args);
    const Decimal life = finance_decimal(args[2]);
    const int64_t per = finance_whole(args[3]);
    const Decimal factor = args.size() > 4 ? finance_decimal(args[4]) : Decimal::from_int(2);
    TRY_STATUS(require_asset(asset, life.sign(), "ddb"));
    if (per < 1 || life < Decimal::from_int(per))
        return finance_value_error("finance::ddb's period must be 1 to the asset's life.");
    TRY_STATUS(finance_period_limit(per, "ddb"));
    Decimal accumulated;
    Decimal depreciation;
    for (int64_t period = 1; period <= per; ++period) {
        const Decimal book = TRY(finance_sub(asset.cost, accumulated));
        const Decimal x = TRY(finance_div(TRY(finance_mul(book, factor)), life));
        const Decimal y = TRY(finance_sub(book, asset.salvage));
        const Decimal smaller = y < x ? y : x;
        depreciation = smaller.sign() > 0 ? smaller : Decimal();
        accumulated = TRY(finance_add(accumulated, depreciation));
    }
    return finance_result(depreciation);
}

// A first year of `months` months, and then, when that year was partial, one extra period for
// the months left over.
Result<Value> finance_db(std::span<Value> args) {
    const Asset asset = asset_args(args);
    const int64_t life = finance_whole(args[2]);
    const int64_t per = finance_whole(args[3]);
    const int64_t months = args.size() > 4 ? finance_whole(args[4]) : 12;
    TRY_STATUS(require_asset(asset, life > 0 ? 1 : -1, "db"));
    if (asset.cost.is_zero() || months < 1 || months > 12)
        return finance_value_error("finance::db needs a cost above 0 and months 1 to 12.");
    // life + 1 as unsigned: it does not overflow for the largest life.
    const uint64_t periods = static_cast<uint64_t>(life) + (months < 12 ? 1 : 0);
    if (per < 1 || static_cast<uint64_t>(per) > periods)
        return finance_value_error(fmt::format("finance::db's period must be 1 to {}.", periods));
    TRY_STATUS(finance_period_limit(per, "db"));
    const Decimal rate = TRY(declining_rate(asset, life));
    const Decimal first_share = TRY(finance_div(Decimal::from_int(months), kTwelve));
    const Decimal first = TRY(finance_mul(TRY(finance_mul(asset.cost, rate)), first_share));
    Decimal depreciation = first;
    Decimal accumulated = first;
    for (int64_t year = 2; year <= per; ++year) {
        depreciation = TRY(finance_mul(TRY(finance_sub(asset.cost, accumulated)), rate));
        if (months < 12 && static_cast<uint64_t>(year) == periods)
            depreciation = TRY(finance_mul(depreciation, TRY(finance_sub(kOne, first_share))));
        if (year < per) accumulated = TRY(finance_add(accumulated, depreciation));
    }
    return finance_result(depreciation.round(10, RoundingMode::HalfEven));
}

}  // namespace yolt
