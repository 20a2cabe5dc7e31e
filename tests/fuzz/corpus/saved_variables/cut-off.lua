AuctionatorDB = {
	["item:123"] = {
		["h"] = {
			12, -- [1]
			"x", -- [2]
