-- Test blocks as a Lua chunk (compiled to fblib/TestLua.luac): every global function is one
-- block type, called with a table of strings and returning a table keyed by strings.
calls = 0

-- "1": the sum of the inputs, "2": the number of keys of the argument table.
function Sum(a)
  local s, keys = 0, 0
  for _ in pairs(a) do keys = keys + 1 end
  local i = 6
  while a[tostring(i)] ~= nil do
    s = s + tonumber(a[tostring(i)])
    i = i + 1
  end
  return {["1"] = s, ["2"] = keys}
end

-- 1 for each argument text in its expected form; "2" is the StaticTagID itself.
function Texts(a)
  local function dir(t) return t:sub(-2) == "//" and 1 or 0 end
  return {["1"] = dir(a["1"]), ["2"] = a["2"], ["3"] = a["3"] == "logic" and 1 or 0,
          ["4"] = a["4"] == "//" and 1 or 0, ["5"] = dir(a["5"]), ["6"] = a["6"] == "3.500000" and 1 or 0}
end

-- Chunk globals live on between calls until the next logic load.
function Calls(a)
  calls = calls + 1
  return {["1"] = calls}
end

function IntKeys(a) return {11, 12} end
function NotTable(a) return 5 end
function Mixed(a) return {["1"] = true, ["2"] = "2.5", ["3"] = {}, ["4"] = 7} end
function Guarded(a) return setmetatable({}, {__index = function() error("no such key") end}) end
function Raises(a) error("boom") end
function RaisesTable(a) error({}) end
