
VarnholdDB = {
	["profileKeys"] = {
		["Talvo - Realm"] = "Default",
	},
	["scans"] = {
		{
			["time"] = 1700000000,
			["price"] = -1.5e+20,
			["text"] = "a\"b\\c\n\255",
		}, -- [1]
	},
}
VarnholdCharDB = nil
