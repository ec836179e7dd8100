#!/usr/bin/python3
"""Draws the fleet simulation's requests per second on the last simulated day (the busiest
second of each minute): the program before pacing, the paced manager and the storm of a client
retrying every minute in step, from the CSV files that `fleet_simulation --csv BASE` writes.

    /usr/bin/python3 bench/fleet/plot-fleet.py BASE docs/fleet-simulation.png

Needs Debian's python3-matplotlib (not part of the test set-up: nothing in CI draws).
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read(path):
    columns = {"minute": [], "predecessor": [], "paced": [], "storm": []}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            for name, values in columns.items():
                values.append(int(row[name]))
    columns["minute"] = [m / 60.0 for m in columns["minute"]]
    return columns


def main():
    base, out = sys.argv[1], sys.argv[2]
    fig, axes = plt.subplots(2, 1, figsize=(10, 7), sharex=True)
    for ax, suffix, title in (
        (axes[0], ".csv", "outage 9:00-9:30, 503 without Retry-After"),
        (axes[1], ".announced.csv", "outage 9:00-9:30, 503 with Retry-After at the announced end"),
    ):
        data = read(base + suffix)
        hours = data["minute"]
        ax.plot(hours, data["storm"], label="storm (retry every minute, in step: no program of ours)",
                color="0.6", linewidth=0.7, linestyle="--")
        ax.plot(hours, data["predecessor"], label="before pacing (check at login; a failed check waits a day)",
                color="tab:red", linewidth=0.9)
        ax.plot(hours, data["paced"], label="paced (kept due time, spread window, full jitter)", color="tab:blue",
                linewidth=0.9)
        ax.axvspan(9.0, 9.5, color="0.85", label="service down")
        ax.set_title(title, fontsize=10)
        ax.set_ylabel("requests/s (peak of each minute)")
        ax.set_yscale("log")
        ax.set_xlim(5, 20)
        ax.legend(fontsize=8, loc="upper right")
        ax.grid(True, which="both", linewidth=0.3)
    axes[1].set_xlabel("time of day (h)")
    fig.suptitle("1,000,000 machines, 10 products and 2 dependency queries each, 9-hour sessions: "
                 "requests per second at the release service", fontsize=10)
    fig.tight_layout()
    fig.savefig(out, dpi=110)


if __name__ == "__main__":
    main()
