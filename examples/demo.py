"""Demo on the bundled yearly sunspot numbers (public domain, shipped with statsmodels)."""

from pathlib import Path

import pandas as pd

DATA = Path(__file__).resolve().parent / "data" / "sunspots.csv"


def main() -> None:
    df = pd.read_csv(DATA)
    print(f"loaded {DATA.name}: {df.shape[0]} rows, columns {list(df.columns)}")


if __name__ == "__main__":
    main()
