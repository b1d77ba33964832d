<?xml version="1.0" encoding="UTF-8"?>
<!-- Renders the gateway's result XML (a SOAP answer or a query-string
     REQUEST document) as HTML tables, one per TABLE element. Elements are
     matched by local name so that the same sheet serves both forms. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <html>
      <head>
        <title>xsp result</title>
        <link rel="stylesheet" href="xsp.css"/>
      </head>
      <body>
        <xsl:apply-templates select="//*[local-name()='Fault']"/>
        <xsl:apply-templates select="//*[local-name()='TABLE']"/>
        <xsl:if test="not(//*[local-name()='TABLE']) and not(//*[local-name()='Fault'])">
          <p class="status">The answer holds no table.</p>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="*[local-name()='Fault']">
    <h2 class="fault">Request failed</h2>
    <p class="fault"><xsl:value-of select="*[local-name()='faultstring']"/></p>
    <xsl:if test="*[local-name()='detail']">
      <p class="fault"><xsl:value-of select="*[local-name()='detail']"/></p>
    </xsl:if>
  </xsl:template>

  <xsl:template match="*[local-name()='TABLE']">
    <h2>
      <xsl:value-of select="@name"/>
      <xsl:if test="*[local-name()='OBJECT'] != ''">
        (<xsl:value-of select="*[local-name()='OBJECT']"/>)
      </xsl:if>
      <xsl:if test="@handle"> handle <xsl:value-of select="@handle"/></xsl:if>
    </h2>
    <xsl:variable name="rows" select="*[local-name()='DATA']/*[local-name()='ROW']"/>
    <xsl:choose>
      <xsl:when test="$rows">
        <table class="result">
          <tr>
            <xsl:for-each select="$rows[1]/*">
              <th><xsl:value-of select="local-name()"/></th>
            </xsl:for-each>
          </tr>
          <xsl:for-each select="$rows">
            <tr>
              <xsl:for-each select="*">
                <td>
                  <xsl:if test="@*[local-name()='dt']='number'">
                    <xsl:attribute name="class">number</xsl:attribute>
                  </xsl:if>
                  <xsl:value-of select="."/>
                </td>
              </xsl:for-each>
            </tr>
          </xsl:for-each>
        </table>
        <p class="status"><xsl:value-of select="count($rows)"/> row(s)</p>
      </xsl:when>
      <xsl:otherwise>
        <p class="status">No rows.</p>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
