Attribute VB_Name = "Text"
' Small helpers for the texts the shop prints.
Option Explicit

Public Const Quote$ = """"
Public Const Tab$ = vbTab

' Wraps a text in double quotes: Quoted("a") gives "a" with its quotes.
Public Function Quoted$(ByVal Text$)
	Quoted$ = Quote$ & Replace$(Text$, Quote$, Quote$ & Quote$) & Quote$
End Function

Public Function Padded$(ByVal Text$, ByVal Width%)
	Dim Room%
	Room% = Width% - Len(Text$): If Room% < 0 Then Room% = 0
	Padded$ = Text$ & Space$(Room%)
End Function

Public Function Größe&(ByVal Text$)   ' the size in bytes, for the café's till
	Größe& = LenB(StrConv(Text$, vbFromUnicode))
End Function
