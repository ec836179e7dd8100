#!/usr/bin/python3
"""Draws the fleet simulation's requests per second (the busiest second of each minute),
unpaced against paced, from the CSV files that `fleet_simulation --csv BASE` writes.

    /usr/bin/python3 bench/fleet/plot-fleet.py BASE docs/fleet-simulation.png

Needs Debian's python3-matplotlib (not part of the test set-up: nothing in CI draws).
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read(path):
    minutes, unpaced, paced = [], [], []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            minutes.append(int(row["minute"]) / 60.0)
            unpaced.append(int(row["unpaced"]))
            paced.append(int(row["paced"]))
    return minutes, unpaced, paced


def main():
    base, out = sys.argv[1], sys.argv[2]
    fig, axes = plt.subplots(2, 1, figsize=(10, 7), sharex=True)
    for ax, suffix, title in (
        (axes[0], ".csv", "outage 9:00-9:30, 503 without Retry-After"),
        (axes[1], ".announced.csv", "outage 9:00-9:30, 503 with Retry-After at the announced end"),
    ):
        hours, unpaced, paced = read(base + suffix)
        ax.plot(hours, unpaced, label="unpaced (no spread; retry every minute, in step)", color="tab:red", linewidth=0.9)
        ax.plot(hours, paced, label="paced (spread window, full jitter)", color="tab:blue", linewidth=0.9)
        ax.axvspan(9.0, 9.5, color="0.85", label="service down")
        ax.set_title(title, fontsize=10)
        ax.set_ylabel("requests/s (peak of each minute)")
        ax.set_yscale("log")
        ax.set_xlim(5, 16)
        ax.legend(fontsize=8, loc="upper right")
        ax.grid(True, which="both", linewidth=0.3)
    axes[1].set_xlabel("time of day (h)")
    fig.suptitle("1,000,000 machines, 10 products each: requests per second at the release service")
    fig.tight_layout()
    fig.savefig(out, dpi=110)


if __name__ == "__main__":
    main()
