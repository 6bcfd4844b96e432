-- Counts its loads twice: in its own environment, which a reload starts afresh, and in the
-- shared name "it", which lives in the global table and survives.
loads = (loads or 0) + 1
it = (it or 0) + 1
