<?xml version="1.0"?>
<!-- Shows a day's alarm history file as a table: one row per alarm record, newest last. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="ISO-8859-1"/>
  <xsl:template match="/AlarmFile">
    <html>
      <head>
        <title>Alarm history</title>
        <style>
          table { border-collapse: collapse; font-family: sans-serif; font-size: 10pt; }
          th, td { border: 1px solid #808080; padding: 2px 6px; }
          th { background: #D0D0D0; }
        </style>
      </head>
      <body>
        <h1>Alarm history</h1>
        <table>
          <tr>
            <th>Date</th><th>Time</th><th>State</th><th>Kind</th><th>Tag</th><th>Group</th>
            <th>Value</th><th>Limit</th><th>Priority</th><th>Operator</th><th>Acknowledged</th>
            <th>Comment</th><th>Message</th>
          </tr>
          <xsl:for-each select="AlarmRecord">
            <tr>
              <td><xsl:value-of select="@DT"/></td>
              <td><xsl:value-of select="@TM"/></td>
              <td><xsl:value-of select="@LF"/></td>
              <td><xsl:value-of select="@TF"/></td>
              <td><xsl:value-of select="@N"/></td>
              <td><xsl:value-of select="@G"/></td>
              <td><xsl:value-of select="@V"/></td>
              <td><xsl:value-of select="@LM"/></td>
              <td><xsl:value-of select="@P"/></td>
              <td><xsl:value-of select="@O"/></td>
              <td><xsl:value-of select="@AF"/></td>
              <td><xsl:value-of select="@C"/></td>
              <td><xsl:value-of select="@MSG"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
