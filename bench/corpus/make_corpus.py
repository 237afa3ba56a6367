#!/usr/bin/env python3
"""Writes the corpus of real shapes that the load benchmarks read (bench/real_shapes_bench.cpp,
bench/corpus/compare_load.sh) into a folder (default /tmp/yolt-corpus):

  real files that Debian packages ship (python3-vega-datasets), their data rows repeated until
  the file holds about TARGET bytes:
    airports.csv          texts and float coordinates
    seattle_weather.csv   slashed dates, floats, a few words
    us_employment.csv     24 columns of numbers, decimals among them
  generated files of the shapes analysts load, seeded so that every run writes the same bytes:
    play_by_play.csv      free-text records: long descriptions, quoted where they hold commas
    world_cities.csv      float coordinates, names with accents, blank populations
    timetable.csv         every field quoted: times past midnight, stop codes, distances
    voters.tsv            70 tab-separated columns, mostly short texts and blanks
    moves.csv             the bench dataset's shape (yolt bench's moves.csv)
  and JSON lines of three of them: play_by_play.jsonl, world_cities.jsonl, moves.jsonl.

usage: make_corpus.py [FOLDER] [--target MB] [--moves-rows N]
A file already there with the same size is kept (the corpus is written once per machine).
"""
import argparse
import json
import os
import random
import sys

VEGA = "/usr/lib/python3/dist-packages/vega_datasets/_data"


def write_repeated(path, header, rows, target):
    """The header, then the rows once and again until the file holds about `target` bytes."""
    body = "".join(rows).encode()
    with open(path, "wb") as out:
        out.write(header.encode())
        written = len(header)
        while True:
            out.write(body)
            written += len(body)
            if written >= target:
                break


def real_file(name, target, folder, out_name):
    source = os.path.join(VEGA, name)
    if not os.path.exists(source):
        print(f"make_corpus: {source} is missing (install python3-vega-datasets); skipped", file=sys.stderr)
        return
    with open(source, encoding="utf-8", newline="") as f:
        lines = f.read().splitlines(keepends=True)
    if not lines[-1].endswith("\n"):
        lines[-1] += "\n"
    write_repeated(os.path.join(folder, out_name), lines[0], lines[1:], target)


SYLLABLES = ["ka", "lo", "mi", "ra", "sen", "tor", "vil", "na", "bel", "cor", "dan", "el", "fa", "gu", "ha", "is",
             "jo", "ke", "lu", "mar", "nor", "os", "pe", "qui", "ro", "sa", "te", "ur", "ve", "wen", "xo", "yu", "zé",
             "ñá", "ö", "ly", "berg", "ton", "ville", "burg"]
WORDS = ["pass", "short", "left", "right", "middle", "deep", "incomplete", "intended", "for", "tackled", "by", "at",
         "the", "yard", "line", "run", "up", "end", "guard", "tackle", "sacked", "fumbles", "recovered", "penalty",
         "holding", "offense", "defense", "declined", "accepted", "timeout", "kicks", "touchback", "punt", "returned",
         "out", "of", "bounds", "no", "gain", "loss", "scrambles", "spiked", "ball", "field", "goal", "is", "good"]


def name(rng, parts):
    return "".join(rng.choice(SYLLABLES) for _ in range(parts)).capitalize()


def csv_field(text):
    if any(c in text for c in ',"\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def play_by_play_rows(rng, count):
    teams = [name(rng, 1).upper()[:3] for _ in range(32)]
    types = ["pass", "run", "punt", "kickoff", "field_goal", "no_play", "extra_point", "qb_kneel", ""]
    rows = []
    for i in range(count):
        game = 2019090500 + i // 150
        offense, defense = rng.sample(teams, 2)
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 30)))
        player = f"{name(rng, 1)[0]}.{name(rng, 2)}"
        description = f"({rng.randint(0, 15)}:{rng.randint(0, 59):02d}) {player} {words}"
        if rng.random() < 0.4:
            description += f", {name(rng, 2)} {rng.randint(1, 99)} yds"
        if rng.random() < 0.05:
            description += ' "challenged"'
        down = str(rng.randint(1, 4)) if rng.random() < 0.85 else ""
        rows.append({
            "play_id": i, "game_id": game, "home_team": offense, "away_team": defense,
            "posteam": offense, "defteam": defense, "quarter": rng.randint(1, 5), "down": down,
            "ydstogo": rng.randint(1, 25), "yardline_100": rng.randint(1, 99),
            "game_date": f"2019-{rng.randint(9, 12):02d}-{rng.randint(1, 28):02d}",
            "play_type": rng.choice(types), "yards_gained": rng.randint(-10, 60), "desc": description,
            "home_score": rng.randint(0, 45), "away_score": rng.randint(0, 45), "epa": f"{rng.gauss(0, 1.2):.6f}",
        })
    return rows


def world_cities_rows(rng, count):
    countries = [(name(rng, 2), name(rng, 1).upper()[:2], name(rng, 1).upper()[:3]) for _ in range(240)]
    rows = []
    for i in range(count):
        country, iso2, iso3 = rng.choice(countries)
        city = name(rng, rng.randint(1, 3))
        population = "" if rng.random() < 0.2 else (str(rng.randint(1000, 30_000_000)) if rng.random() < 0.9 else f"{rng.randint(1000, 90000)}.0")
        rows.append({
            "city": city, "city_ascii": city.encode("ascii", "ignore").decode() or "x",
            "lat": f"{rng.uniform(-60, 75):.4f}", "lng": f"{rng.uniform(-180, 180):.4f}",
            "country": country, "iso2": iso2, "iso3": iso3, "admin_name": name(rng, 2),
            "capital": rng.choice(["", "", "", "admin", "minor", "primary"]), "population": population,
            "id": 1000000000 + i,
        })
    return rows


def timetable_lines(rng, count):
    lines = []
    for i in range(count):
        trip = f"{rng.randint(1, 900)}_{rng.choice(['WKDY', 'SAT', 'SUN'])}_{rng.randint(100000, 999999)}"
        minutes = rng.randint(4 * 60, 26 * 60)
        arrival = f"{minutes // 60:02d}:{minutes % 60:02d}:00"
        depart = f"{(minutes + rng.randint(0, 2)) // 60:02d}:{(minutes + 1) % 60:02d}:00"
        headsign = "" if rng.random() < 0.7 else f"{name(rng, 2)} via {name(rng, 2)}"
        fields = [trip, arrival, depart, f"{rng.randint(1, 20000)}", str(i % 60 + 1), headsign, str(rng.randint(0, 3)),
                  str(rng.randint(0, 3)), f"{rng.uniform(0, 40):.3f}", str(rng.randint(0, 1))]
        lines.append(",".join('"' + f.replace('"', '""') + '"' for f in fields) + "\n")
    return lines


VOTER_COLUMNS = (
    ["county_id", "county_desc", "voter_reg_num", "ncid", "last_name", "first_name", "middle_name", "name_suffix_lbl",
     "status_cd", "voter_status_desc", "reason_cd", "voter_status_reason_desc", "res_street_address",
     "res_city_desc", "state_cd", "zip_code", "mail_addr1", "mail_addr2", "mail_addr3", "mail_addr4", "mail_city",
     "mail_state", "mail_zipcode", "full_phone_number", "confidential_ind", "registr_dt", "race_code",
     "ethnic_code", "party_cd", "gender_code", "birth_year", "age_at_year_end", "birth_state", "drivers_lic",
     "precinct_abbrv", "precinct_desc", "municipality_abbrv", "municipality_desc", "ward_abbrv", "ward_desc",
     "cong_dist_abbrv", "super_court_abbrv", "judic_dist_abbrv", "nc_senate_abbrv", "nc_house_abbrv",
     "county_commiss_abbrv", "county_commiss_desc", "township_abbrv", "township_desc", "school_dist_abbrv",
     "school_dist_desc", "fire_dist_abbrv", "fire_dist_desc", "water_dist_abbrv", "water_dist_desc",
     "sewer_dist_abbrv", "sewer_dist_desc", "sanit_dist_abbrv", "sanit_dist_desc", "rescue_dist_abbrv",
     "rescue_dist_desc", "munic_dist_abbrv", "munic_dist_desc", "dist_1_abbrv", "dist_1_desc", "vtd_abbrv",
     "vtd_desc", "last_vote_dt", "age_group", "voted_in_last"])


def voter_lines(rng, count):
    counties = [name(rng, 2).upper() for _ in range(100)]
    lines = []
    for i in range(count):
        county = rng.randrange(len(counties))
        street = f"{rng.randint(1, 9999)} {name(rng, 2).upper()} {rng.choice(['RD', 'ST', 'AVE', 'DR', 'LN'])}"
        fields = {
            "county_id": str(county + 1), "county_desc": counties[county], "voter_reg_num": f"{rng.randint(0, 999999999):09d}",
            "ncid": f"{counties[county][:2]}{rng.randint(1, 999999)}", "last_name": name(rng, 2).upper(),
            "first_name": name(rng, 2).upper(), "middle_name": name(rng, 1).upper() if rng.random() < 0.7 else "",
            "name_suffix_lbl": rng.choice(["", "", "", "", "JR", "SR", "II"]), "status_cd": rng.choice("AAAIRD"),
            "voter_status_desc": rng.choice(["ACTIVE", "ACTIVE", "INACTIVE", "REMOVED"]), "reason_cd": rng.choice(["AV", "IU", "RL", ""]),
            "voter_status_reason_desc": rng.choice(["VERIFIED", "CONFIRMATION NOT RETURNED", "MOVED FROM COUNTY", ""]),
            "res_street_address": street, "res_city_desc": name(rng, 2).upper(), "state_cd": "NC",
            "zip_code": str(rng.randint(27000, 28999)), "mail_addr1": street if rng.random() < 0.3 else "",
            "full_phone_number": f"{rng.randint(200, 999)}{rng.randint(1000000, 9999999)}" if rng.random() < 0.4 else "",
            "confidential_ind": "N", "registr_dt": f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}/{rng.randint(1950, 2024)}",
            "race_code": rng.choice("WWWBBAIOU"), "ethnic_code": rng.choice(["NL", "HL", "UN"]),
            "party_cd": rng.choice(["DEM", "REP", "UNA", "LIB", "GRE"]), "gender_code": rng.choice("MFU"),
            "birth_year": str(rng.randint(1920, 2006)), "age_at_year_end": str(rng.randint(18, 104)),
            "birth_state": rng.choice(["NC", "VA", "NY", "", "OC"]), "drivers_lic": rng.choice("YN"),
            "precinct_abbrv": f"{rng.randint(1, 99):02d}", "precinct_desc": f"PRECINCT {rng.randint(1, 99)}",
            "cong_dist_abbrv": str(rng.randint(1, 14)), "super_court_abbrv": f"{rng.randint(1, 30)}{rng.choice('ABC')}",
            "judic_dist_abbrv": str(rng.randint(1, 40)), "nc_senate_abbrv": str(rng.randint(1, 50)),
            "nc_house_abbrv": str(rng.randint(1, 120)), "last_vote_dt": f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}/2024" if rng.random() < 0.8 else "",
            "age_group": rng.choice(["18 - 25", "26 - 40", "41 - 65", "Over 66"]), "voted_in_last": rng.choice(["true", "false"]),
        }
        for column in VOTER_COLUMNS:
            if column not in fields:
                fields[column] = "" if rng.random() < 0.75 else (name(rng, 2).upper() if column.endswith("desc") else str(rng.randint(1, 60)))
        lines.append("\t".join(fields[c] for c in VOTER_COLUMNS) + "\n")
    return lines


def moves_rows(count):
    """The bench dataset's moves (the same rule as yolt bench's writer)."""
    customers = ["KVB", "JVX", "TQN", "VOLMAR", "ZEP"]
    rows = []
    for i in range(count):
        rows.append({
            "container": f"C{i:07d}", "customer": customers[i % 5], "vessel": f"V{i % 37}",
            "date": f"2026-{i % 12 + 1:02d}-{i % 28 + 1:02d}", "tons": f"{(i * 7919) % 40 + 5}.{(i * 31) % 1000}",
            "status": "Cancelled" if i % 4 == 3 else "Done",
        })
    return rows


def as_csv(rows):
    header = ",".join(rows[0].keys()) + "\n"
    return header, [",".join(csv_field(str(v)) for v in row.values()) + "\n" for row in rows]


def as_json_lines(rows, numeric):
    lines = []
    for row in rows:
        out = {}
        for key, value in row.items():
            if value == "" and key not in numeric:
                continue
            if key in numeric and value != "":
                out[key] = json.loads(str(value))
            else:
                out[key] = value
        lines.append(json.dumps(out, ensure_ascii=False) + "\n")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default="/tmp/yolt-corpus")
    parser.add_argument("--target", type=float, default=50.0, help="MB per scaled file")
    parser.add_argument("--moves-rows", type=int, default=1_000_000)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    target = int(args.target * 1_000_000)
    stamp = os.path.join(args.folder, ".made")
    wanted = f"{target} {args.moves_rows} 1\n"
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    path = lambda name: os.path.join(args.folder, name)
    real_file("airports.csv", target, args.folder, "airports.csv")
    real_file("seattle-weather.csv", target, args.folder, "seattle_weather.csv")
    real_file("us-employment.csv", target, args.folder, "us_employment.csv")
    rng = random.Random(74)
    plays = play_by_play_rows(rng, 20_000)
    header, lines = as_csv(plays)
    write_repeated(path("play_by_play.csv"), header, lines, target)
    write_repeated(path("play_by_play.jsonl"), "", as_json_lines(plays, {"play_id", "game_id", "quarter", "down", "ydstogo", "yardline_100", "yards_gained", "home_score", "away_score", "epa"}), target * 2)
    cities = world_cities_rows(rng, 40_000)
    header, lines = as_csv(cities)
    write_repeated(path("world_cities.csv"), header, lines, target)
    write_repeated(path("world_cities.jsonl"), "", as_json_lines(cities, {"lat", "lng", "population", "id"}), target * 2)
    write_repeated(path("timetable.csv"), '"trip_id","arrival_time","departure_time","stop_id","stop_sequence","stop_headsign","pickup_type","drop_off_type","shape_dist_traveled","timepoint"\n',
                   timetable_lines(rng, 60_000), target)
    write_repeated(path("voters.tsv"), "\t".join(VOTER_COLUMNS) + "\n", voter_lines(rng, 8_000), target)
    moves = moves_rows(args.moves_rows)
    header, lines = as_csv(moves)
    write_repeated(path("moves.csv"), header, lines, 0)
    write_repeated(path("moves.jsonl"), "", as_json_lines(moves, {"tons"}), 0)
    with open(stamp, "w") as f:
        f.write(wanted)


if __name__ == "__main__":
    main()
