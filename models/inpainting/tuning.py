# The fill's tuned constants, one table: the values the benchmarks chose (bench/fill_quality,
# bench/pasted_people). Whole numbers are read back as ints.
def tuning(self) -> Dict[str, float]:
    return {
        "texture": 1.0,         # weight of the texture energy against the colour
        "proximity": 1.5,       # a source a whole picture away costs this much of the patches' variance
        "coherence": 0.8,       # cost taken off a candidate all four neighbours agree on
        "thinRadius": 3.0,      # the pyramid stops once every hole pixel is this close to a known one
        "minSide": 64.0,        # or once its smaller side would fall below this
        "dims": 16.0,           # the patches' coordinates compared
        "fineDims": 8.0,        # on the finest level, where the matches only move a little
        "budget": 40000000.0,   # largest targets x sources searched exhaustively
        "guess": 0.15,          # weight of the smooth guess in the peel's distances
        "peelLimit": 300.0,     # sources the peel compares beyond those bordering the hole
        "poissonSteps": 15.0,   # conjugate-gradient steps of the gradient-domain blend
        "coarseSteps": 60.0,    # and before them over blocks of 2 x 2 pixels, for the light's slow part
        "tolerance": 0.002,     # mean change of the hole's colour below which a level's passes stop
        "anchorRadius": 4.0,    # the finer levels keep the coarser one's mean colour over this radius
        "maxLines": 4.0,        # straight edges carried across the hole
        "lineBand": 16.0,       # how far from the hole (coarsest pixels) a line's known stretch is looked for
        "lineCost": 1.0,        # a pixel of difference against a line costs this much of the patches' variance
        "peelLineCost": 1.0,    # and in the peel's colour distances
        "mirrorCost": 0.2,      # a mirrored source's distance counts this much more
        "largeRounds": 3.0,     # passes on the large levels below the finest, which start from the coarser matches doubled
        "grainGain": 2.0,       # the finest copies' detail raised at most this much towards the grain around the hole
        "grainCap": 0.01,       # adding at most this much to its mean absolute value
        "grainRadius": 6.0      # over this radius, on both sides of the border
    }
