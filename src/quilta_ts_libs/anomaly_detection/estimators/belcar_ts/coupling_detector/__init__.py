"""Ready-made anomaly pipeline that scores how the values of a window explain one another."""
